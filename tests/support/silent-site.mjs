// A flood of requests that wait for an outside site which accepts and never
// answers, with a window asking its own requests one after another while the
// flood lasts: the tests of the bounded waits (club site, release site) share
// it.
//
//   const { answers, windowRequests, windowFailures } =
//     await floodWhileWindowAsks(app, site, { routes: ['/api/update/check'], count: 450, reached: 1 });

// A window's request is answered within this, however many wait for the
// site: far below the site's wait (10 s and more), which is what a request
// held behind the flood would take, and room for a machine loaded three
// times over, where one answer took 2.1 s.
export const WINDOW_LIMIT_MS = 5000;

// Settles within `ms`: the promise's value, or {late: true}.
function within(promise, ms) {
  let timer;
  const late = new Promise((resolve) => { timer = setTimeout(() => resolve({ late: true }), ms); });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// Sends `count` requests (POSTs of `body`, an empty object by default, or
// GETs; the routes in turn) at once; once `reached` requests have reached the site (the
// transfers are under way), GET /api/version one after another until every
// one has settled. Answers each one's
// {route, ms, res} (or {route, ms, err} when the server let it go), how many
// window requests were sent and those that failed or took longer than
// WINDOW_LIMIT_MS.
export async function floodWhileWindowAsks(app, site, { method = 'POST', body = {}, routes, count, reached }) {
  const flood = Array.from({ length: count }, (_, i) => {
    const route = routes[i % routes.length];
    const sent = Date.now();
    return (method === 'POST' ? app.post(route, body) : app.get(route)).then(
      (res) => ({ route, ms: Date.now() - sent, res }),
      (err) => ({ route, ms: Date.now() - sent, err: String(err) }),
    );
  });
  let settled = false;
  const floodDone = Promise.all(flood).then((all) => { settled = true; return all; });

  await site.waitForRequests(reached);
  const windowFailures = [];
  let windowRequests = 0;
  while (!settled) {
    const sent = Date.now();
    const res = await within(app.get('/api/version').catch((err) => ({ err: String(err) })), WINDOW_LIMIT_MS * 5);
    const ms = Date.now() - sent;
    windowRequests++;
    if (res.status !== 200 || ms > WINDOW_LIMIT_MS) {
      windowFailures.push({ after: sent, ms, status: res.status, late: res.late, err: res.err });
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  return { answers: await floodDone, windowRequests, windowFailures };
}
