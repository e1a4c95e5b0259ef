// Accessibility Features: static text in the common frame.
import { startHelpPage } from './help-page.js';

startHelpPage('accessibility');
