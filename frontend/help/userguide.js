// The User's Guide: the "Go to:" list, in-page links and the licence viewer.
import { isMac } from '../shared/theme.js';
import { fetchText, goTo, loadErrorText } from './guide-nav.js';
import { startHelpPage } from './help-page.js';

const $ = (id) => document.getElementById(id);

async function showLicence(link) {
  const address = link.getAttribute('href');
  const viewer = $('licence-viewer');
  const heading = $('licence-title');
  const body = $('licence-text');
  heading.textContent = link.dataset.label || link.textContent;
  body.classList.remove('error');
  body.textContent = 'Loading...';
  viewer.hidden = false;
  try {
    body.textContent = await fetchText(address);
  } catch (err) {
    body.classList.add('error');
    body.textContent = loadErrorText(address, err);
  }
  goTo('licence-title');
}

function start() {
  startHelpPage('userguide');
  $('search-key').textContent = isMac() ? 'Cmd+F' : 'Ctrl+F';
  const select = $('goto');
  select.addEventListener('change', () => {
    if (select.value) goTo(select.value);
  });
  select.addEventListener('blur', () => { select.value = ''; });
  document.addEventListener('click', (e) => {
    const link = e.target.closest?.('a[href]');
    if (!link) return;
    if (link.classList.contains('licence-link')) {
      e.preventDefault();
      showLicence(link);
      return;
    }
    const href = link.getAttribute('href');
    if (href.startsWith('#')) {
      e.preventDefault();
      goTo(href.slice(1) || 'top');
    }
  });
}

start();
