// The Log Entry window of a program started with its own windows
// (program-windows.mjs), as the browser tests open and read it.

// Opens the Log Entry window from the main window's "Start Logging" once a
// log is open; answers both pages, the Log Entry ready for its first key.
export async function openLogEntry(run, long) {
  const wait = { timeout: long };
  const main = await run.attach('main', '/');
  await main.waitForSelector('body[data-ready="1"]', wait);
  await main.waitForFunction(() => !document.getElementById('btn-start-logging').disabled, null, wait);
  await main.click('#btn-start-logging');
  const le = await run.attach('logentry', '/logentry.html');
  await le.waitForSelector('body[data-ready="1"]', wait);
  return { main, le };
}

// Waits for `fn(arg)` in the Log Entry window; on a timeout the error says
// what the window showed instead (status, notices, call, focus).
export async function logEntryShows(page, fn, arg, what, long) {
  try {
    await page.waitForFunction(fn, arg, { timeout: long });
  } catch (err) {
    const shown = await page.evaluate(() => ({
      status: document.getElementById('le-status')?.textContent,
      notices: [...document.querySelectorAll('.notification')].map((n) => n.textContent),
      call: document.getElementById('qso-call')?.value,
      focus: document.activeElement?.id,
    })).catch((e) => String(e));
    err.message += `\nwaiting for ${what}; the window shows ${JSON.stringify(shown)}`;
    throw err;
  }
}
