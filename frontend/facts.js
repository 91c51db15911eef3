// Fixed facts of the stage, the products and the page's timings.

export const STAGE_W = 1376;
export const STAGE_H = 768;
export const RACK_W = 446;
export const RACK_H = 566;
export const SLOT = 82;

export const GRID_ORDER = ['mapo', 'kelvo2', 'yurk', 'jorp2', 'sarn-ul', 'pul2', 'wembo2', 'vep',
  'zev-ganto', 'zev-tandel', 'fosk'];
export const RACK_ORDER = ['pul2', 'yurk', 'mapo', 'kelvo2', 'jorp2', 'sarn-ul', 'wembo2', 'vep',
  'zev-tandel', 'zev-ganto', 'fosk'];
export const FACES = new Set(['mapo', 'kelvo2', 'jorp2', 'pul2', 'sarn-ul', 'wembo2', 'yurk', 'vep',
  'zev-ganto', 'fosk', 'zev-tandel', 'hurvo', 'tobra', 'ibu']);
export const SOON = [
  { id: 'fosk', name: 'FOSK', kind: 'plug-in', line: 'A new ZEV AUDIO plug-in on its way to your rack.' },
  { id: 'hurvo', name: 'HURVO', kind: 'plug-in', line: 'A new ZEV AUDIO plug-in, still on the workbench.' },
  { id: 'tobra', name: 'TOBRA', kind: 'plug-in', line: 'A new ZEV AUDIO plug-in, in testing now.' },
  { id: 'ibu', name: 'IBU', kind: 'app', line: 'A ZEV AUDIO app for Mac, coming soon.' },
].map((s) => ({ ...s, soon: true, formats: [], overall: 'soon', version: '', note: '', manual: false }));

// The cabinet opening on the room picture, in stage points: top-left,
// top-right, bottom-right, bottom-left.
export const OPENING = [[793, 109.5], [1236.5, 85.5], [1223, 665.5], [782, 631.5]];
export const FLAT = [[0, 0], [RACK_W, 0], [RACK_W, RACK_H], [0, RACK_H]];

export const FAST = 'cubic-bezier(.16, 1, .3, 1)';
export const EVEN = 'cubic-bezier(.65, 0, .35, 1)';

export const ACCOUNT_GAP = 60000;
export const REPORTS_GAP = 20000;
export const SIGN_IN_WAIT = 600000;
export const TOAST_IN = 300;
export const TOAST_SHOWN = 4200;
export const TOAST_OUT = 260;
export const FADE_LIMIT = 400;
