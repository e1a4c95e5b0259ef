// A contact taken from the contact form to be logged before the lookups of
// its call answered (the form's takeLookups), and how those answers
// complete it: each plug-in still waiting on an answer gives a function
// complete(contact, earlier) that writes what it finds into
// `contact.values` (a copy of the form's values as taken). The completions
// run side by side, each waiting at most until the wait after the taking;
// `earlier` settles once the plug-ins before it in the list are done, for
// one that needs what they found (QRZ's fields wait to know whether the
// station is a member, the automatic comment for everything).
//
// `contact.fill(key, value)` writes only a field that is still empty and
// that the typist did not type in: what they typed is theirs, and what the
// form already held is what they saw. `contact.within(promise)` answers the
// promise's value, or null once the time is up or when it fails.
// `contact.memberFound` is true or false once the member lookup is known
// (null while not), `contact.typed` the keys typed in, `contact.changed`
// the keys written so far. `contact.onChange`, when the contact's owner
// sets it, is called after every write; `contact.done` settles (never
// fails) once every completion is done.

// How long the lookups of a contact taken from the form are waited for,
// from the moment it was taken, to complete it: the contact is logged at
// once and what they find later completes the stored contact; an answer
// later than this is not used. The member list answers from memory, so only
// a machine under heavy load keeps it for seconds; the wait gives such a
// machine room, since a contact logged without its member number counts for
// no award.
export const TAKEN_LOOKUP_WAIT_MS = 15000;

// `taken`: call, values, typed (keys), compact, memberFound as the form
// knows them; `completions`: [plug-in, complete] pairs in the plug-ins'
// order; `failed(plugin, err)` reports a completion that threw.
export function takenContact(taken, completions, waitMs, failed) {
  let timer = null;
  const timeUp = new Promise((resolve) => { timer = setTimeout(() => resolve(null), waitMs); });
  const changed = () => {
    try { contact.onChange?.(); } catch (err) { console.error('contact form: a taken contact\'s owner failed:', err); }
  };
  const contact = {
    call: taken.call,
    values: { ...taken.values },
    typed: new Set(taken.typed),
    compact: !!taken.compact,
    memberFound: taken.memberFound ?? null,
    changed: new Set(),
    onChange: null,
    within: (promise) => Promise.race([Promise.resolve(promise).catch(() => null), timeUp]),
    fill(key, value) {
      const v = String(value ?? '');
      if (v === '' || contact.typed.has(key) || String(contact.values[key] ?? '').trim() !== '') return false;
      contact.values[key] = v;
      contact.changed.add(key);
      changed();
      return true;
    },
  };
  let earlier = Promise.resolve();
  const runs = completions.map(([plugin, complete]) => {
    const before = earlier;
    const run = (async () => {
      try {
        await complete(contact, before);
      } catch (err) {
        failed(plugin, err);
      }
      // A completion may have rewritten a value in place (the comment).
      changed();
    })();
    earlier = before.then(() => run);
    return run;
  });
  contact.done = Promise.all(runs).then(() => { clearTimeout(timer); });
  return contact;
}
