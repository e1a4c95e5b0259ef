// The club's member list as its checker page serves it, for stand-ins of
// the club's site: member k holds QX<k>AB (a download refuses fewer than
// 1,000 members).
export function memberList(n) {
  const out = ['VORQNR|CALL|NAME|QTH|SPC|OTHERCALLS|NR|DXCODE|JOINED|DOVR|HALV|HX8|JORV|ENTITY|STATUS|LAST\n'];
  for (let k = 1; k <= n; k++) out.push(`${k}|QX${k}AB|Name${k}|Town|MA||${k}|291|05 Mar 2010|||||United States|A|Last${k}\n`);
  return out.join('');
}
