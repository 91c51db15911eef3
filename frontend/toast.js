// The toast: one line of news at the foot of the product pane.

import { $, animate } from './dom.js';
import { FAST, TOAST_IN, TOAST_OUT, TOAST_SHOWN } from './facts.js';

let toastTimer = 0;
let toastOutTimer = 0;
let toastAnim = null;

export function toast(text) {
  const box = $('toast');
  clearTimeout(toastTimer);
  clearTimeout(toastOutTimer);
  toastTimer = 0;
  toastOutTimer = 0;
  if (toastAnim) toastAnim.cancel();
  toastAnim = null;
  if (!text) {
    box.hidden = true;
    return;
  }
  box.textContent = String(text);
  box.hidden = false;
  toastAnim = animate(box, [
    { opacity: 0, transform: 'translateY(8px)' },
    { opacity: 1, transform: 'none' },
  ], { duration: TOAST_IN, easing: FAST });
  toastTimer = setTimeout(() => {
    toastTimer = 0;
    toastAnim = animate(box, [{ opacity: 1 }, { opacity: 0 }], { duration: TOAST_OUT, fill: 'forwards' });
    toastOutTimer = setTimeout(() => {
      toastOutTimer = 0;
      if (toastAnim) toastAnim.cancel();
      toastAnim = null;
      box.hidden = true;
    }, TOAST_OUT);
  }, TOAST_SHOWN);
}
