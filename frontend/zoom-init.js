// Applies the window's zoom, font size and bold text before the first
// paint, from the address alone. Never throws.
(function () {
  try {
    var q = new URLSearchParams(location.search);
    var root = document.documentElement;
    var z = parseFloat(q.get('zoom'));
    if (z > 0 && z !== 1) {
      root.style.zoom = String(z);
      root.style.width = Math.floor(innerWidth / z) + 'px';
      root.style.height = Math.floor(innerHeight / z) + 'px';
    }
    var fs = parseInt(q.get('fontSize'), 10);
    if (fs > 0 && fs !== 14) {
      var f = fs / 14;
      var sizes = { xs: 11, small: 12, sm: 13, base: 14, lg: 16, large: 18 };
      for (var k in sizes) root.style.setProperty('--font-size-' + k, Math.round(sizes[k] * f) + 'px');
    }
    if (q.get('fontBold') === '1') root.classList.add('font-bold');
    if (window.top !== window.self) root.classList.add('in-tab');
  } catch (e) { /* leave the page unzoomed */ }
})();
