// Generated logs of any size for the tests of the operator's largest work:
// contact i is QX plus its number, one minute after contact i - 1 (from
// 2020-01-01 00:00 UTC), CW on 20 m.
export const callOf = (i) => `QX${String(i).padStart(6, '0')}`;

// The ADIF text of `count` contacts from number `from` on.
export function adif(count, from = 0) {
  const f = (n, v) => `<${n}:${v.length}>${v}`;
  const parts = ['generated log\n<ADIF_VER:5>3.1.4\n<EOH>\n'];
  const start = Date.UTC(2020, 0, 1);
  for (let i = from; i < from + count; i++) {
    const t = new Date(start + i * 60000).toISOString();
    parts.push(`${f('CALL', callOf(i))}${f('QSO_DATE', t.slice(0, 10).replaceAll('-', ''))}${f('TIME_ON', t.slice(11, 19).replaceAll(':', ''))}`
      + `${f('BAND', '20m')}${f('MODE', 'CW')}${f('FREQ', '14.030000')}<EOR>\n`);
  }
  return parts.join('');
}

// How many records an ADIF text holds.
export const records = (text) => (text.match(/<EOR>/g) || []).length;
