// First-run setup: where the data folder lives and which calls to use.
// The main window's start waits for it to end with success.
import { api, beaconURL } from './api.js';
import { announce, el, openModal, closeModal } from './dialogs.js';
import { CALLSIGN_EXAMPLE_MESSAGE, isValidCallsign } from './format.js';

// The folder chosen for a custom data directory: `dataDir` without its
// trailing "vorqlogger-data" segment.
export function customFolderFromDataDir(dataDir) {
  return String(dataDir || '').replace(/[\\/]vorqlogger-data[\\/]?$/, '');
}

export function pathSeparatorOf(folder) {
  return String(folder).includes('\\') ? '\\' : '/';
}

// Which location to preselect for a status record.
export function initialLocation(status) {
  const bundle = !!status.execDirInAppBundle;
  const execUsable = !!status.execDirPath && !bundle;
  if (status.forceInit && !status.isFirstRun) {
    if (execUsable && status.currentPath === status.execDirPath) return 'executable';
    if (status.currentPath === status.homeDirPath || bundle) return 'home';
    return 'custom';
  }
  return 'home';
}

function radio(value, label, id) {
  const input = el('input', { type: 'radio', name: 'setup-location', value, id });
  return { input, label: el('label', { for: id, text: label }) };
}

// Shows the dialog and resolves once setup succeeded.
export function runFirstRunSetup(status) {
  return new Promise((resolve) => {
    const old = document.getElementById('first-run-modal');
    old?.remove();
    const home = radio('home', 'Home directory', 'setup-location-home');
    const exec = radio('executable', 'Beside application', 'setup-location-exec');
    const custom = radio('custom', 'Other location...', 'setup-location-custom');
    const browse = el('button', { type: 'button', id: 'setup-browse', text: 'Browse...' });
    const chosen = el('div', { id: 'setup-custom-path', className: 'setup-path' });
    const subHint = el('div', { className: 'hint', id: 'setup-custom-hint' });
    const copyExec = el('input', { type: 'checkbox', id: 'setup-copy-exec', checked: true });
    const copyMembership = el('input', { type: 'checkbox', id: 'setup-copy-membership', checked: true });
    const copyExecRow = el('div', { className: 'field-row' }, [copyExec, el('label', { for: copyExec.id, text: 'Copy VORQLogger executable to the new directory (recommended for portable/USB installs)' })]);
    const copyMemRow = el('div', { className: 'field-row' }, [copyMembership, el('label', { for: copyMembership.id, text: 'Copy membership database (recommended; allows offline use without downloading)' })]);
    const portableHint = el('div', { className: 'hint', text: 'For portable operation, remember to also copy your ADIF log file to the new location.' });
    const customDetails = el('div', { id: 'setup-custom-details', className: 'hidden' }, [subHint, copyExecRow, copyMemRow, portableHint]);
    const customBox = el('div', { id: 'setup-custom-box', className: 'hidden' }, [el('div', { className: 'field-row' }, [browse, chosen]), customDetails]);
    if (status.execDirInAppBundle) copyExecRow.classList.add('hidden');
    if (!status.membershipExists) copyMemRow.classList.add('hidden');

    const execWarn = el('div', { className: 'error-text hidden', id: 'setup-exec-warning', text: 'Not writable, directory is read-only' });
    const station = el('input', { type: 'text', id: 'setup-station-call', maxlength: '13', className: 'upper', autocomplete: 'off', spellcheck: 'false', required: true, 'aria-describedby': 'setup-call-error' });
    const operator = el('input', { type: 'text', id: 'setup-operator-call', maxlength: '13', className: 'upper', autocomplete: 'off', spellcheck: 'false', placeholder: '(same as station)', 'aria-describedby': 'setup-call-error' });
    const callError = el('div', { id: 'setup-call-error', className: 'error-text hidden', role: 'alert' });
    const setupError = el('div', { id: 'setup-error', className: 'error-text hidden', role: 'alert' });
    const exitBtn = el('button', { type: 'button', id: 'setup-exit', text: 'Exit App' });
    const startBtn = el('button', { type: 'button', id: 'setup-start', className: 'le-btn-default', text: 'Get Started' });

    const execRow = el('div', { id: 'setup-exec-row' }, [
      el('div', { className: 'field-row' }, [exec.input, exec.label]),
      el('div', { className: 'setup-path', text: status.execDirPath || '' }),
      el('div', { className: 'hint', text: 'Useful for USB or other portable installs.' }),
      execWarn,
    ]);
    const locationGroup = el('fieldset', {}, [
      el('legend', { text: 'Data storage location' }),
      el('div', { className: 'field-row' }, [home.input, home.label]),
      el('div', { className: 'setup-path', text: status.homeDirPath || '' }),
      el('div', { className: 'hint', text: 'Recommended for most users.' }),
      execRow,
      el('div', { className: 'field-row' }, [custom.input, custom.label]),
      customBox,
      el('div', { className: 'hint', text: 'Notes/ and AwardApplications/ directories will be created at the chosen location.' }),
    ]);
    if (status.v1NotesExist) {
      locationGroup.append(el('div', { className: 'hint', text: 'Notes from your previous VORQLogger installation will be migrated automatically.' }));
    }
    const callGroup = el('fieldset', {}, [
      el('legend', { text: 'Station & Operator' }),
      el('div', { className: 'field-row' }, [el('label', { for: station.id, text: 'Station Callsign:' }), station]),
      el('div', { className: 'field-row' }, [el('label', { for: operator.id, text: 'Operator Callsign:' }), operator]),
      el('div', { className: 'hint', text: 'Operator callsign is only needed when different from station callsign.' }),
      callError,
    ]);
    const overlay = el('div', { id: 'first-run-modal', className: 'modal-overlay' }, [
      el('div', { className: 'modal', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'first-run-title' }, [
        el('div', { className: 'modal-header' }, [el('h2', { className: 'modal-title', id: 'first-run-title', text: 'VORQLogger Setup' })]),
        el('div', { className: 'modal-body' }, [
          el('p', { text: 'Choose where VORQLogger stores its settings and data files, and enter your callsigns.' }),
          locationGroup, callGroup,
          el('p', { className: 'hint', text: "Next, create or open your log. It's an ADIF file you can keep anywhere, such as Documents or a cloud folder. The data folder above holds only the logger's own files." }),
          setupError,
        ]),
        el('div', { className: 'modal-footer' }, [exitBtn, startBtn]),
      ]),
    ]);
    document.body.appendChild(overlay);

    let customDir = '';
    const execHidden = !status.execDirPath || status.execDirInAppBundle;
    if (execHidden) {
      execRow.classList.add('hidden');
      exec.input.disabled = true;
    } else if (!status.execDirWritable) {
      exec.input.disabled = true;
      execWarn.classList.remove('hidden');
    }

    const showCustom = (folder) => {
      customDir = folder;
      chosen.textContent = folder;
      subHint.textContent = `A vorqlogger-data${pathSeparatorOf(folder)} subdirectory will be created here.`;
      customDetails.classList.toggle('hidden', !folder);
    };
    const selectLocation = (loc) => {
      for (const r of [home, exec, custom]) r.input.checked = r.input.value === loc;
      customBox.classList.toggle('hidden', loc !== 'custom');
      startBtn.disabled = loc === 'custom' && !customDir;
    };
    let loc = initialLocation(status);
    if (loc === 'executable' && exec.input.disabled) loc = 'home';
    if (loc === 'custom') showCustom(customFolderFromDataDir(status.dataDir));
    selectLocation(loc);
    startBtn.disabled = loc === 'custom' && !customDir;

    for (const r of [home, exec, custom]) r.input.addEventListener('change', () => selectLocation(r.input.value));
    browse.addEventListener('click', async () => {
      let res;
      try { res = await api.openDirectoryDialog('Choose data directory'); } catch (err) { res = { success: false, error: err.message }; }
      if (res && res.success && res.path) {
        showCustom(res.path);
        startBtn.disabled = false;
      }
    });
    for (const f of [station, operator]) f.addEventListener('input', () => { callError.classList.add('hidden'); f.removeAttribute('aria-invalid'); });

    const fail = (field, message) => {
      callError.textContent = message;
      callError.classList.remove('hidden');
      field.setAttribute('aria-invalid', 'true');
      field.focus();
    };

    startBtn.addEventListener('click', async () => {
      const s = station.value.trim().toUpperCase();
      const o = operator.value.trim().toUpperCase();
      station.value = s;
      operator.value = o;
      callError.classList.add('hidden');
      station.removeAttribute('aria-invalid');
      operator.removeAttribute('aria-invalid');
      if (!s) { fail(station, 'Station callsign is required.'); return; }
      if (!isValidCallsign(s)) { fail(station, CALLSIGN_EXAMPLE_MESSAGE); return; }
      if (o && !isValidCallsign(o)) { fail(operator, CALLSIGN_EXAMPLE_MESSAGE); return; }
      const chosenLoc = [home, exec, custom].find((r) => r.input.checked)?.input.value || 'home';
      startBtn.textContent = 'Setting up...';
      startBtn.disabled = true;
      setupError.classList.add('hidden');
      // An answer that says no counts as a failure as much as an HTTP error.
      const must = (res) => {
        if (res && res.success === false) throw new Error(res.message || res.error || 'request refused');
        return res;
      };
      try {
        if (chosenLoc === 'custom') {
          must(await api.relocateSettings('custom', customDir, !status.execDirInAppBundle && copyExec.checked, !status.membershipExists ? false : copyMembership.checked));
        } else {
          must(await api.relocateSettings(chosenLoc));
        }
        must(await api.patchSettings({ myCallsign: s, operatorCall: o }));
      } catch (err) {
        startBtn.textContent = 'Get Started';
        startBtn.disabled = false;
        const msg = `Setup failed: ${err.message}`;
        setupError.textContent = msg;
        setupError.classList.remove('hidden');
        announce(msg);
        return;
      }
      closeModal('first-run-modal');
      overlay.remove();
      announce('Setup complete. Data directory configured.');
      resolve(true);
    });
    exitBtn.addEventListener('click', () => {
      navigator.sendBeacon(beaconURL('/exit'), new Blob([], { type: 'application/json' }));
    });
    // No cancel: Escape is swallowed rather than closing the dialog.
    overlay.addEventListener('keydown', (e) => { if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); } }, true);
    openModal('first-run-modal', () => home.input.focus());
  });
}
