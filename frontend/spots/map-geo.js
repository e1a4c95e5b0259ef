// The skimmer map's geometry and texts without the page: distances and
// bearings on a sphere, points at a distance, great-circle arcs, longitudes
// shifted toward the operator, the fitting zoom, the grid square's box,
// the tooltip and the station list's order. Node tests these directly.

export const EARTH_MILES = 6371 / 1.609344;
export const ARC_SEGMENTS = 48;
export const FIT_MIN_ZOOM = 2;
export const FIT_MAX_ZOOM = 6;
export const FIT_MARGIN = [24, 18];

const rad = (d) => (d * Math.PI) / 180;
const deg = (r) => (r * 180) / Math.PI;

export function distanceMiles(a, b) {
  const dLat = rad(b.lat - a.lat);
  const dLon = rad(b.lon - a.lon);
  const h = Math.sin(dLat / 2) ** 2 + Math.cos(rad(a.lat)) * Math.cos(rad(b.lat)) * Math.sin(dLon / 2) ** 2;
  return 2 * EARTH_MILES * Math.asin(Math.min(1, Math.sqrt(h)));
}

export function bearingDeg(a, b) {
  const y = Math.sin(rad(b.lon - a.lon)) * Math.cos(rad(b.lat));
  const x = Math.cos(rad(a.lat)) * Math.sin(rad(b.lat)) - Math.sin(rad(a.lat)) * Math.cos(rad(b.lat)) * Math.cos(rad(b.lon - a.lon));
  return (deg(Math.atan2(y, x)) + 360) % 360;
}

// The point `miles` away from `from` on the bearing.
export function destination(from, bearing, miles) {
  const d = miles / EARTH_MILES;
  const b = rad(bearing);
  const lat1 = rad(from.lat);
  const lon1 = rad(from.lon);
  const lat2 = Math.asin(Math.sin(lat1) * Math.cos(d) + Math.cos(lat1) * Math.sin(d) * Math.cos(b));
  const lon2 = lon1 + Math.atan2(Math.sin(b) * Math.sin(d) * Math.cos(lat1), Math.cos(d) - Math.sin(lat1) * Math.sin(lat2));
  return { lat: deg(lat2), lon: ((deg(lon2) + 540) % 360) - 180 };
}

// The longitude moved by whole turns to lie nearest `ref`.
export function shiftLon(lon, ref) {
  if (!Number.isFinite(ref)) return lon;
  return lon + 360 * Math.round((ref - lon) / 360);
}

// The great circle from a to b in `n` segments, its longitudes continuous
// from a's (so the line does not jump across the map).
export function greatCircle(a, b, n = ARC_SEGMENTS) {
  const p1 = [rad(a.lat), rad(a.lon)];
  const p2 = [rad(b.lat), rad(b.lon)];
  const d = 2 * Math.asin(Math.sqrt(Math.sin((p1[0] - p2[0]) / 2) ** 2
    + Math.cos(p1[0]) * Math.cos(p2[0]) * Math.sin((p1[1] - p2[1]) / 2) ** 2));
  const out = [];
  let prev = a.lon;
  for (let i = 0; i <= n; i++) {
    const f = i / n;
    let lat;
    let lon;
    if (d < 1e-9) {
      lat = a.lat; lon = a.lon;
    } else {
      const A = Math.sin((1 - f) * d) / Math.sin(d);
      const B = Math.sin(f * d) / Math.sin(d);
      const x = A * Math.cos(p1[0]) * Math.cos(p1[1]) + B * Math.cos(p2[0]) * Math.cos(p2[1]);
      const y = A * Math.cos(p1[0]) * Math.sin(p1[1]) + B * Math.cos(p2[0]) * Math.sin(p2[1]);
      const z = A * Math.sin(p1[0]) + B * Math.sin(p2[0]);
      lat = deg(Math.atan2(z, Math.sqrt(x * x + y * y)));
      lon = deg(Math.atan2(y, x));
    }
    lon = shiftLon(lon, prev);
    prev = lon;
    out.push([lat, lon]);
  }
  return out;
}

// Web Mercator pixels at zoom z.
export function project(p, z) {
  const scale = 256 * 2 ** z;
  const s = Math.sin(rad(Math.max(-85.05, Math.min(85.05, p.lat))));
  return { x: ((p.lon + 180) / 360) * scale, y: (0.5 - Math.log((1 + s) / (1 - s)) / (4 * Math.PI)) * scale };
}

// The largest zoom (a multiple of 0.25 from 2 to 6) at which, centred on
// `center`, every point lies inside the map of `width` x `height` less the
// list's width on the right and the margin.
export function fitZoom(center, points, width, height, listWidth = 0) {
  const [mx, my] = FIT_MARGIN;
  for (let z = FIT_MAX_ZOOM; z > FIT_MIN_ZOOM; z -= 0.25) {
    const c = project(center, z);
    const ok = points.every((p) => {
      const q = project(p, z);
      const x = width / 2 + (q.x - c.x);
      const y = height / 2 + (q.y - c.y);
      return x >= mx && x <= width - listWidth - mx && y >= my && y <= height - my;
    });
    if (ok) return z;
  }
  return FIT_MIN_ZOOM;
}

// The grid square's box: the 4-character square (2° by 1°) or the
// 6-character subsquare (5' by 2.5'). Null for a grid that is not one.
export function gridBox(grid, sub = false) {
  const g = String(grid ?? '').trim().toUpperCase();
  if (!/^[A-R]{2}[0-9]{2}([A-X]{2})?$/.test(g)) return null;
  let lon = (g.charCodeAt(0) - 65) * 20 - 180 + Number(g[2]) * 2;
  let lat = (g.charCodeAt(1) - 65) * 10 - 90 + Number(g[3]);
  if (!sub || g.length < 6) return { south: lat, west: lon, north: lat + 1, east: lon + 2, locator: g.slice(0, 4), widthDeg: 2 };
  lon += (g.charCodeAt(4) - 65) * (5 / 60);
  lat += (g.charCodeAt(5) - 65) * (2.5 / 60);
  return { south: lat, west: lon, north: lat + 2.5 / 60, east: lon + 5 / 60, locator: g.slice(0, 6), widthDeg: 5 / 60 };
}

// "<locator> <width> <units> across", the width to one decimal under 10.
export function boxLabel(box, units) {
  const mid = (box.south + box.north) / 2;
  const miles = distanceMiles({ lat: mid, lon: box.west }, { lat: mid, lon: box.east });
  const w = units === 'km' ? miles * 1.609344 : miles;
  const text = w < 10 ? w.toFixed(1) : String(Math.round(w));
  return `${box.locator} ${text} ${units === 'km' ? 'km' : 'mi'} across`;
}

export function distText(miles, units) {
  return units === 'km' ? `${Math.round(miles * 1.609344)} km` : `${Math.round(miles)} mi`;
}

export function ageWords(heardAt, now) {
  const min = Math.floor((now - heardAt) / 60000);
  return min < 1 ? 'just now' : `${min} min ago`;
}

export function nameNumber(name, vorq) {
  const parts = [String(name ?? '').trim(), String(vorq ?? '').trim() ? `#${String(vorq).trim()}` : ''].filter(Boolean);
  return parts.length ? ` (${parts.join(' ')})` : '';
}

// The marker's tooltip (plain text; the page escapes it for Leaflet).
export function stationTooltip(st, pos, me, now, units) {
  const parts = [st.source === 'SKED' ? 'Sked Page' : 'Live Spot'];
  if (st.source !== 'SKED' && Number.isFinite(st.heardAt)) parts.push(ageWords(st.heardAt, now));
  const f = Number.parseFloat(st.freq);
  if (Number.isFinite(f) && f > 0) parts.push(`${f.toFixed(4)} MHz`);
  if (me && pos) parts.push(`${distText(distanceMiles(me, pos), units)} at ${Math.round(bearingDeg(me, pos))}°`);
  return `${st.callsign}${nameNumber(st.name, st.vorq)}: ${parts.join(', ')}`;
}

export function spotterTooltip(s, now) {
  return `${s.spotter} heard you${Number.isFinite(s.db) ? `, ${s.db} dB` : ''}, ${ageWords(s.heardAt, now)}`;
}

export const SORTS = ['call', 'freq', 'newest'];
export const SORT_LABELS = { call: 'Call', freq: 'Freq', newest: 'Newest' };

// The station list in groups: Call sorts by call alone; Freq and Newest
// put Live before Sked under their headings.
export function sortStations(stations, mode) {
  const byCall = (a, b) => (a.callsign < b.callsign ? -1 : a.callsign > b.callsign ? 1 : 0);
  const fr = (s) => { const f = Number.parseFloat(s.freq); return Number.isFinite(f) && f > 0 ? f : null; };
  if (mode === 'call') return [{ heading: null, items: [...stations].sort(byCall) }];
  const cmp = mode === 'newest'
    ? (a, b) => ((b.heardAt ?? -Infinity) - (a.heardAt ?? -Infinity)) || byCall(a, b)
    : (a, b) => {
      const fa = fr(a); const fb = fr(b);
      if (fa === null && fb === null) return byCall(a, b);
      if (fa === null) return 1;
      if (fb === null) return -1;
      return (fa - fb) || byCall(a, b);
    };
  const groups = [];
  const liveItems = stations.filter((s) => s.source !== 'SKED').sort(cmp);
  const skedItems = stations.filter((s) => s.source === 'SKED').sort(cmp);
  if (liveItems.length) groups.push({ heading: 'Live', items: liveItems });
  if (skedItems.length) groups.push({ heading: 'Sked', items: skedItems });
  return groups;
}

// The stations of a snapshot, whatever it held.
export function snapshotStations(d) {
  const str = (v) => (typeof v === 'string' ? v : '');
  const stations = (Array.isArray(d?.stations) ? d.stations : []).filter((s) => s && typeof s === 'object' && str(s.callsign).trim())
    .map((s) => ({
      callsign: str(s.callsign).trim().toUpperCase(), freq: str(s.freq), name: str(s.name), vorq: str(s.vorq),
      source: s.source === 'SKED' ? 'SKED' : 'LIVE',
      heardAt: Number.isFinite(s.heardAt) ? s.heardAt : null, nowUntil: Number.isFinite(s.nowUntil) ? s.nowUntil : null,
    }));
  const yourSpots = (Array.isArray(d?.yourSpots) ? d.yourSpots : []).filter((s) => s && typeof s === 'object'
    && str(s.spotter) && Number.isFinite(s.miles) && Number.isFinite(s.bearing))
    .map((s) => ({ spotter: str(s.spotter), db: Number.isFinite(s.db) ? s.db : null, miles: s.miles, bearing: s.bearing,
      heardAt: Number.isFinite(s.heardAt) ? s.heardAt : 0 }))
    .sort((a, b) => b.heardAt - a.heardAt);
  return { stations, yourSpots, logLabel: str(d?.logLabel) };
}

// One dot per spotter, its newest report.
export function newestPerSpotter(yourSpots) {
  const seen = new Map();
  for (const s of yourSpots) if (!seen.has(s.spotter) || seen.get(s.spotter).heardAt < s.heardAt) seen.set(s.spotter, s);
  return [...seen.values()];
}

export const hasFreq = (st) => { const f = Number.parseFloat(st.freq); return Number.isFinite(f) && f > 0; };
