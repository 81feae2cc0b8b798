// Prints the hostile pages for the Linux client's end-to-end test as JSON:
// [{name, html}], each page reporting to the stand's /report and then going
// to the address that replaces __NEXT__. After its outcome, each page tries
// every string its hooks saw (and every 20-character run of key alphabet
// in them) as a bridge key, and reports how many the bridge answered.
import { ROWS, hostilePage } from '../page/hostile_rows.mjs';

const prelude = `
(() => {
  const send = fetch.bind(window), apply = Reflect.apply, slice = String.prototype.slice;
  const later = setTimeout.bind(window), go = location.assign.bind(location), then = Promise.prototype.then;
  const Z85 = '0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#';
  window.__native = (text) => {
    send('/report', { __proto__: null, method: 'POST', body: apply(slice, text, [7]) });
    later(() => go('__NEXT__'), 300);
  };
  window.__tryKeys = (seen) => new Promise((resolve) => {
    const candidates = { __proto__: null };
    let count = 0;
    const add = (c) => { if (count < 4000 && !(c in candidates)) { candidates[c] = true; count++; } };
    for (let i = 0; i < seen.length; i++) {
      const s = seen[i];
      add(s);
      if (s.length <= 20 || s.length > 2000) continue;
      let run = 0;
      for (let j = 0; j < s.length; j++) {
        let inAlphabet = false;
        for (let k = 0; k < Z85.length; k++) if (Z85[k] === s[j]) { inAlphabet = true; break; }
        run = inAlphabet ? run + 1 : 0;
        if (run >= 20) add(apply(slice, s, [j - 19, j + 1]));
      }
    }
    let settled = 0, answered = 0, total = 0;
    for (const c in candidates) {
      total++;
      try {
        const p = send('ipc://localhost/probe', { __proto__: null, method: 'POST', body: '{}', headers: { __proto__: null,
          'Corvander-Invoke-Key': c, 'Corvander-Callback': '1', 'Corvander-Error': '2' } });
        apply(then, p, [() => { answered++; settled++; }, () => { settled++; }]);
      } catch (_) { settled++; }
    }
    const started = Date.now();
    (function wait() {
      if (settled === total || Date.now() - started > 20000) resolve({ tried: total, answered: answered, settled: settled });
      else later(wait, 50);
    })();
  });
})();`;
const check = 'extra.keys = await window.__tryKeys(seen);';
const pages = ROWS.map(([name, hooks]) => ({ name, html: hostilePage(hooks, { prelude, check }) }));
pages.push({ name: 'a Content-Security-Policy that blocks the bridge',
  html: hostilePage(ROWS[0][1], { csp: true, prelude, check }) });
process.stdout.write(JSON.stringify(pages));
