// The club of the memory and progress benchmarks: the member list, the 18
// award rosters and a sample log whose contacts are with those members,
// generated the same way on every run.
import { ROSTER_HEADER } from '../tests/support/rosters.mjs';

export const MEMBERS = 30000;

// The member list of the C++ benchmarks (bench/sample_members.hpp): numbers
// in sequence with level suffixes, calls of several shapes, former calls
// for a third, a few silent keys and inactive members.
const NAMES = ['Ann', 'Bob', 'Carl', 'Dora', 'Ed', 'Fay', 'Gus', 'Hal', 'Ida', 'Jon', 'Kay', 'Lou'];
const TOWNS = ['Springfield', 'Riverside', 'Fairview', 'Madison', 'Georgetown', 'Salem', 'Clinton'];
const SPCS = ['MA', 'NY', 'CA', 'TX', 'ON', 'BC', 'DL', 'G', 'VK', 'JA'];
const letter = (k) => String.fromCharCode(65 + (k % 26));
export const memberCall = (n) => `${'KWNA'[n % 4]}${n % 10}${letter(n)}${letter(Math.floor(n / 26))}${letter(Math.floor(n / 676))}`;
const pad2 = (v) => String(v).padStart(2, '0');

export function clubList() {
  const out = ['VORQNR|CALL|NAME|QTH|SPC|OTHERCALLS|NR|DXCODE|JOINED|DOVR|HALV|HX8|JORV|ENTITY|STATUS|LAST\n'];
  for (let n = 1; n <= MEMBERS; n++) {
    const suffix = n % 7 === 0 ? 'J' : n % 3 === 0 ? 'H' : n % 2 === 0 ? 'D' : '';
    const others = n % 3 === 0 ? `QX${n}OLD,QY${n}AB` : '';
    const status = n % 97 === 0 ? 'SK' : n % 53 === 0 ? 'IA' : 'A';
    out.push(`${n}${suffix}|${memberCall(n)}${n % 97 === 0 ? '/SK' : ''}|${NAMES[n % 12]}|${TOWNS[n % 7]}|${SPCS[n % 10]}|${others}|${n}|291|`
      + `${pad2(1 + (n % 28))} Mar 20${pad2(n % 20)}|2015-05-${pad2(1 + (n % 28))}|${n % 3 === 0 ? '2018-02-01' : ''}||`
      + `${n % 7 === 0 ? '2020-01-01' : ''}|United States|${status}|Last${n}\n`);
  }
  return out.join('');
}

// The operator is member 1; the rosters list it with a few awards and
// endorsements, and list some hundred other holders, as the club's do.
export const OPERATOR = 1;
export function roster(award) {
  const lines = [ROSTER_HEADER];
  const held = ['Dovrane', 'WAS', 'Prefix', 'DXC', 'TLV', 'ASNY'].includes(award);
  if (held) lines.push(`1 x2|${memberCall(OPERATOR)}|${OPERATOR}|Op|Springfield|MA|2020-01-01|80Mx2,40M,20M\n`);
  for (let n = 2; n < 400; n += 3) lines.push(`${n} x${1 + (n % 4)}|${memberCall(n)}|${n}|Name|Town|MA|2020-01-01|20M\n`);
  return lines.join('');
}

// A log like the C++ benchmarks' sample log (bench/sample_log.hpp): CW on
// the HF bands over eleven years, most contacts with members and their
// numbers, key types, powers, comments, grids and other programs' fields.
export function sampleLog(contacts) {
  let seed = 20241214;
  const rand = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
  const num = (lo, hi) => lo + Math.floor(rand() * (hi - lo + 1));
  const pick = (list) => list[num(0, list.length - 1)];
  const chance = (p) => rand() < p;
  const field = (name, value) => `<${name}:${Buffer.byteLength(value)}>${value}`;
  const states = ['MA', 'CO', 'TX', 'WA', 'ON', 'OR', 'WI', 'NY', 'CA', 'FL'];
  const mhz = [3.55, 7.03, 10.11, 14.05, 21.05, 28.05];
  const bands = { 3: '80m', 7: '40m', 10: '30m', 14: '20m', 21: '15m', 28: '10m' };
  const levels = ['', 'D', 'H', 'Hx3'];
  const out = [`sample log\n${field('ADIF_VER', '3.1.4')}<EOH>\n`];
  const station = memberCall(OPERATOR);
  for (let i = 0; i < contacts; i++) {
    const n = num(2, MEMBERS);
    const member = chance(0.8);
    const call = member ? memberCall(n) : `${pick(['K', 'W', 'N', 'DL', 'G', 'JA', 'VK', 'VE'])}${num(0, 9)}${letter(num(0, 25))}${letter(num(0, 25))}${letter(num(0, 25))}`;
    const f = pick(mhz) + num(0, 40) / 1000;
    const on = num(0, 86399);
    const parts = [
      field('CALL', call), field('QSO_DATE', `${num(2015, 2026)}${pad2(num(1, 12))}${pad2(num(1, 28))}`),
      field('TIME_ON', `${pad2(Math.floor(on / 3600))}${pad2(Math.floor(on / 60) % 60)}${pad2(on % 60)}`),
      field('BAND', bands[Math.floor(f)]), field('FREQ', f.toFixed(6)), field('MODE', 'CW'),
      field('RST_SENT', `${num(3, 5)}${num(3, 9)}9`), field('RST_RCVD', `${num(3, 5)}${num(3, 9)}9`),
      field('STATION_CALLSIGN', station), field('NAME', NAMES[n % 12]),
    ];
    if (member && chance(0.7)) parts.push(field('VORQ', `${n}${pick(levels)}`));
    if (chance(0.9)) parts.push(field('STATE', pick(states)));
    if (chance(0.5)) parts.push(field('MY_MORSE_KEY_TYPE', pick(['SK', 'BUG', 'SS', 'CK'])));
    if (chance(0.5)) parts.push(field('TX_PWR', String(num(5, 100))));
    if (chance(0.4)) parts.push(field('COMMENT', pick(['tnx fer QSO', 'nice fist', 'QSB', 'FB sig, 73', 'QRM heavy'])));
    if (chance(0.4)) parts.push(field('GRIDSQUARE', `${letter(num(0, 17))}${letter(num(0, 17))}${num(10, 99)}`));
    if (chance(0.1)) parts.push(field('SIG', 'POTA'), field('SIG_INFO', `K-${num(1000, 9999)}`));
    out.push(`${parts.join(' ')} <EOR>\n`);
  }
  return out.join('');
}
