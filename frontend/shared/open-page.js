// A web page handed to the user's own browser (through the process and the
// desktop's opener). The process answers whether the opener managed it; a
// failure is shown, as nothing else would tell the user why no page came.
import { api } from './api.js';
import { errorText } from './format.js';
import { showToast } from './toast.js';

export async function openPage(url) {
  let r;
  try { r = await api.openExternalURL(url, true); } catch (err) { r = { success: false, error: errorText(err) }; }
  if (r && r.success === false) showToast(`Could not open the page: ${r.error || r.message || 'unknown error'}`, 'error');
  return r?.success !== false;
}
