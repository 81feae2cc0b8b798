// Counts the frames the scene draws: after a warm-up, over a fixed window,
// then reports the rate to the benchmark's stand and stops counting. It
// also tells the stand when counting starts, so that the stand reads the
// programs' CPU time over the same window.
(() => {
  const warmUpMs = 3000, windowMs = 10000;
  let start = null, frames = 0, done = false;
  window.countFrame = (now) => {
    if (done) return;
    if (start === null) {
      if (now < warmUpMs) return;
      start = now;
      fetch('/bench/start', {method: 'POST', body: '{}'});
      return;
    }
    frames++;
    if (now - start >= windowMs) {
      done = true;
      fetch('/bench/fps', {method: 'POST', body: JSON.stringify({fps: frames * 1000 / (now - start), frames})});
    }
  };
  requestAnimationFrame(frame);
})();
