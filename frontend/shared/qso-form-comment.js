// The automatic comment, a plug-in of the contact form: with the setting
// copyVORQToComment on, leaving the name, number, state, SPC or country of
// a station writes "VORQ: number - name - place" into the comment, in place
// of the last such text or in front of the user's words, and keeps the
// Telegraph Month marker a station was handed over with at its end.
// The rules are pure and tested under Node; the plug-in wires them.

// ------------------------------------------------------------------ rules

export function commentTemplate({ vorq, name, spc, country } = {}) {
  const num = String(vorq ?? '').trim() || 'NoVORQ';
  const who = String(name ?? '').trim() || 'NoName';
  const where = String(spc ?? '').trim() || String(country ?? '').trim();
  return `VORQ: ${num} - ${who} - ${where}`;
}

// The comment with the template written into it: in place of the last
// template when that is still there, else in front of the user's text;
// the Telegraph Month marker is appended when missing.
export function applyAutoComment(comment, template, lastTemplate, marker) {
  const current = String(comment ?? '');
  let out;
  if (lastTemplate && current.includes(lastTemplate)) {
    out = current.replace(lastTemplate, () => template);
  } else if (current.trim() === '') {
    out = template;
  } else {
    out = `${template} ${current.trim()}`;
  }
  const m = String(marker ?? '').trim();
  if (m && !out.toLowerCase().includes(m.toLowerCase())) out = `${out} ${m}`;
  return out;
}

// ----------------------------------------------------------------- plug-in

// Leaving one of these fields rewrites the automatic comment.
const TRIGGER_KEYS = ['name', 'vorq', 'state', 'spc', 'country'];

// The plug-in. `marker` (the Telegraph Month marker) and `template` (the
// text last written, carried across a layout switch) are the window's to
// set; `appendMarker` puts the marker at the end of the comment.
export function autoComment() {
  let form = null;
  let template = '';
  let marker = '';
  // A member was found while the typist was writing the comment: the
  // template waits for the comment to be left or the contact logged.
  let pending = false;

  // The last template counts only while the comment still holds it: a
  // comment emptied (a station logged as no member) forgets it.
  const liveTemplate = () => (template && form.value('comment').includes(template) ? template : '');

  // `answer`: written for a lookup's answer, which leaves a comment being
  // typed alone.
  function write({ answer = false } = {}) {
    // Without a call there is no station to describe (a reset moves focus
    // out of these fields too).
    if (!form.settings().copyVORQToComment || !form.autoFill() || !form.field('comment') || form.currentCall() === '') return;
    const v = (k) => form.value(k);
    const next = commentTemplate({ vorq: v('vorq'), name: v('name'), spc: v('spc'), country: v('country') });
    const text = applyAutoComment(v('comment'), next, template, marker);
    if (answer && !form.fill('comment', text)) {
      pending = true;
      return;
    }
    if (!answer) form.set('comment', text);
    pending = false;
    template = next;
  }

  function appendMarker() {
    const m = marker.trim();
    if (!m || !form.field('comment')) return;
    const c = form.value('comment');
    if (!c.toLowerCase().includes(m.toLowerCase())) form.set('comment', c.trim() ? `${c.trim()} ${m}` : m);
  }

  return {
    name: 'automatic comment',
    attach(f) {
      form = f;
      for (const k of TRIGGER_KEYS) form.field(k)?.addEventListener('blur', () => write());
      form.field('comment')?.addEventListener('blur', () => { if (pending) write(); });
    },
    onCallChanged() {
      pending = false;
    },
    onLookedUp(call, { memberFound }) {
      if (memberFound) write({ answer: true });
    },
    onContactCleared() {
      template = '';
      marker = '';
      pending = false;
    },
    // A contact taken before the lookups answered: once their answers have
    // completed it (the plug-ins before this one), the automatic text in
    // its comment names what they brought (in place, the typist's words
    // kept), and a member found then gets the text in a comment the typist
    // left empty.
    taken() {
      if (!form.settings().copyVORQToComment || !form.autoFill()) return null;
      const last = liveTemplate();
      const m = marker;
      return async (contact, earlier) => {
        await earlier;
        if (!contact.changed.size) return;
        const v = contact.values;
        const next = commentTemplate({ vorq: v.vorq, name: v.name, spc: v.spc, country: v.country });
        const current = String(v.comment ?? '');
        if (last && current.includes(last)) {
          if (next === last) return;
          v.comment = applyAutoComment(current, next, last, m);
          contact.changed.add('comment');
        } else if (contact.memberFound) {
          contact.fill('comment', applyAutoComment('', next, '', m));
        }
      };
    },
    // Enter logs without leaving the field: the comment then describes the
    // contact as it is logged (a name typed last is not logged beside
    // "NoName").
    beforeLogging() {
      const active = document.activeElement;
      const inTrigger = TRIGGER_KEYS.some((k) => active && active === form.field(k));
      if (inTrigger || liveTemplate() || pending) write();
    },
    appendMarker,
    get marker() { return marker; },
    set marker(v) { marker = String(v ?? ''); },
    get template() { return form ? liveTemplate() : template; },
    set template(v) { template = String(v ?? ''); },
  };
}
