// The club's 18 award roster pages (award, path under the club site), as
// the stand-in of the club web site serves them, and the lists' header line.
export const ROSTERS = [
  ['Dovrane', 'operating_awards/dovrane/dovrane_list.php'],
  ['Halvert', 'operating_awards/halvert/halvert_list.php'],
  ['Jorvath', 'operating_awards/jorvath/jorvath_list.php'],
  ['WAS', 'operating_awards/was/was_list.php'],
  ['WASD', 'operating_awards/was-d/was-d_list.php'],
  ['WASH', 'operating_awards/was-h/was-h_list.php'],
  ['WASJ', 'operating_awards/was-j/was-j_list.php'],
  ['Prefix', 'operating_awards/pfx/prefix_list.php'],
  ['DXQ', 'operating_awards/dx/dxq_list.php'],
  ['DXC', 'operating_awards/dx/dxc_list.php'],
  ['QRP1x', 'operating_awards/qrp_awards/qrp_x1_list.php'],
  ['QRP2x', 'operating_awards/qrp_awards/qrp_x2_list.php'],
  ['TLV', 'operating_awards/trilever/trilever_list.php'],
  ['RagChew', 'operating_awards/rag_chew/ragchew_list.php'],
  ['ASNY', 'operating_awards/canadian_aspen_award/asn_y_list.php'],
  ['ASNO', 'operating_awards/canadian_aspen_award/asn_o_list.php'],
  ['ASNR', 'operating_awards/canadian_aspen_award/asn_r_list.php'],
  ['ASNG', 'operating_awards/canadian_aspen_award/asn_g_list.php'],
];

export const ROSTER_HEADER = 'LEVEL|CALL|VORQ|NAME|QTH|SPC|DATE|ENDORSEMENTS\n';
