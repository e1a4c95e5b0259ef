// What's New: static text; only the version in the heading comes from the program.
import { api } from '../shared/api.js';
import { startHelpPage } from './help-page.js';

startHelpPage('whatsnew');
api.getVersion().then((v) => {
  if (v?.version) document.getElementById('wn-version').textContent = String(v.version);
}).catch((err) => console.error('Could not read the version:', err));
