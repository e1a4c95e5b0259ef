// The first script of a log-entry window opened by a layout switch (its
// address names the switch): holds the keys typed into the window from its
// first moment, before the page's modules have loaded, so that they can be
// typed in after the old window's keys. The page's script takes them over
// with vorqEarlyKeys.take(). Never throws.
(function () {
  try {
    if (!new URLSearchParams(location.search).get('handover')) return;
    var keys = [];
    var skip = { Shift: 1, Control: 1, Alt: 1, Meta: 1, AltGraph: 1, CapsLock: 1, NumLock: 1, ScrollLock: 1 };
    var stop = function (e) {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.type !== 'keydown' || skip[e.key] || e.isComposing) return;
      keys.push({ key: String(e.key || ''), code: String(e.code || ''), alt: !!e.altKey, ctrl: !!e.ctrlKey, shift: !!e.shiftKey, meta: !!e.metaKey });
    };
    var types = ['keydown', 'keypress', 'keyup'];
    for (var i = 0; i < types.length; i++) window.addEventListener(types[i], stop, true);
    window.vorqEarlyKeys = {
      take: function () {
        for (var j = 0; j < types.length; j++) window.removeEventListener(types[j], stop, true);
        return keys.splice(0);
      },
    };
  } catch (e) { /* the page's script holds the keys from its start */ }
})();
