// Notification chimes and the duplicate-contact alert, made with Web Audio.
export const CHIMES = [
  { value: 'chime', label: 'Chime up (rising E6-A6)', tones: [[1319, 0, 0.45], [1760, 0.08, 0.45]] },
  { value: 'descending', label: 'Chime down (falling A6-E6)', tones: [[1760, 0, 0.45], [1319, 0.08, 0.45]] },
  { value: 'door', label: 'Door bell (C6-E6-G6 arpeggio)', tones: [[1047, 0, 0.5], [1319, 0.07, 0.5], [1568, 0.14, 0.5]] },
  { value: 'cw', label: 'CW pip (two 700 Hz pips)', tones: [[700, 0, 0.1], [700, 0.15, 0.1]] },
  { value: 'ping', label: 'Soft ping (single A6)', tones: [[1760, 0, 0.3]] },
];

let ctx = null;
function audio() {
  if (!ctx) {
    const C = window.AudioContext || window.webkitAudioContext;
    if (!C) return null;
    ctx = new C();
  }
  if (ctx.state === 'suspended') ctx.resume().catch(() => {});
  return ctx;
}

// The first key or pointer press unlocks audio for later sounds.
let unlockArmed = false;
export function armAudioUnlock() {
  if (unlockArmed) return;
  unlockArmed = true;
  const unlock = () => {
    window.removeEventListener('pointerdown', unlock, true);
    window.removeEventListener('keydown', unlock, true);
    try { audio(); } catch { /* no audio */ }
  };
  window.addEventListener('pointerdown', unlock, true);
  window.addEventListener('keydown', unlock, true);
}

export function playChime(value) {
  try {
    const a = audio();
    if (!a) return;
    const chime = CHIMES.find((c) => c.value === value) || CHIMES[0];
    const t0 = a.currentTime;
    for (const [freq, start, len] of chime.tones) {
      const osc = a.createOscillator();
      const gain = a.createGain();
      osc.type = 'sine';
      osc.frequency.value = freq;
      gain.gain.setValueAtTime(0.0001, t0 + start);
      gain.gain.exponentialRampToValueAtTime(0.2, t0 + start + 0.01);
      gain.gain.exponentialRampToValueAtTime(0.0001, t0 + start + len);
      osc.connect(gain).connect(a.destination);
      osc.start(t0 + start);
      osc.stop(t0 + start + len);
    }
  } catch { /* sound is optional */ }
}

export function playAlert() {
  try {
    const a = audio();
    if (!a) return;
    const t0 = a.currentTime;
    for (const [freq, start, end] of [[800, 0, 0.15], [600, 0.2, 0.35]]) {
      const osc = a.createOscillator();
      const gain = a.createGain();
      osc.type = 'square';
      osc.frequency.value = freq;
      gain.gain.value = 0.3;
      osc.connect(gain).connect(a.destination);
      osc.start(t0 + start);
      osc.stop(t0 + end);
    }
  } catch { /* sound is optional */ }
}
