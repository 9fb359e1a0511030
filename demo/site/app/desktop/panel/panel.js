// Demo service page: drives the panel's commands, window operations, collapse event, a menu and a
// tray icon through the page interface.
'use strict';

(() => {
  const FULL_SIZE = { width: 340, height: 560 };
  const PILL_SIZE = { width: 140, height: 40 };
  const COLLAPSE_EVENT = 'panel://zwin-do-pigulki';
  const EXPAND_EVENT = 'panel://rozwin-z-pigulki';
  const HELP_ADDRESS = 'https://orvella.pl/pomoc';
  const bridge = window.__ORVELLA__;

  const $ = (id) => document.getElementById(id);
  const panel = $('panel');
  const pill = $('pigulka-okno');
  const statusLine = $('status');

  function showStatus(text, kind) {
    statusLine.textContent = text;
    statusLine.className = 'status' + (kind ? ' ' + kind : '');
    statusLine.title = text;
  }

  // Tells the demo server what the page did; the benchmarks time these reports. Failures are
  // of no interest to the page.
  function report(kind) {
    try {
      fetch('/app/desktop/panel/__report', { method: 'POST', body: kind, keepalive: true, cache: 'no-store' })
        .catch(() => {});
    } catch (_) { /* no network: nothing to report to */ }
  }

  // One call through the page interface. Resolves to true on success; a failure text goes to
  // the status line.
  async function call(command, args, doneText) {
    if (!bridge) {
      showStatus('Strona działa poza panelem: brak interfejsu panelu.', 'error');
      return false;
    }
    try {
      await bridge.invoke(command, args);
      if (doneText) showStatus(doneText, 'ok');
      return true;
    } catch (failure) {
      showStatus(describeFailure(command, String(failure)), 'error');
      return false;
    }
  }

  function describeFailure(command, text) {
    if (command === 'wklej_tekst' && text === 'BRAK_CELU')
      return 'BRAK_CELU: brak okna docelowego. Włącz tryb bez fokusa i kliknij w program.';
    return text;
  }

  // --- Paste -----------------------------------------------------------------------------------
  $('wklej').addEventListener('click', async () => {
    const button = $('wklej');
    button.disabled = true;
    try {
      const text = $('tekst').value;
      if (await call('wklej_tekst', { text }, 'Wklejono (' + text.length + ' znaków).'))
        report('pasted');
    } finally {
      button.disabled = false;
    }
  });

  // --- No-focus mode ---------------------------------------------------------------------------
  const noFocus = $('bez-fokusa');
  noFocus.addEventListener('change', async () => {
    const enabled = noFocus.checked;
    const ok = await call('ustaw_bez_fokusa', { enabled },
                          enabled ? 'Tryb bez fokusa włączony.' : 'Tryb bez fokusa wyłączony.');
    if (ok) report(enabled ? 'no-focus-on' : 'no-focus-off');
    else noFocus.checked = !enabled;
    // The menu's check mark shows the mode, whichever way it was switched.
    if (noFocusItem !== null)
      bridge.invoke('menu.set_checked', { rid: noFocusItem, checked: noFocus.checked }).catch(() => {});
  });
  let noFocusItem = null;

  // --- Open in the browser ---------------------------------------------------------------------
  $('adres-pomocy').textContent = HELP_ADDRESS;
  $('otworz').addEventListener('click', () => {
    call('otworz_w_przegladarce', { url: HELP_ADDRESS }, 'Otwarto w przeglądarce.');
  });

  // --- Window: close, minimize, pill -----------------------------------------------------------
  $('zamknij').addEventListener('click', () => { call('window.close', {}); });

  // Minimizing goes through the host, which keeps the panel on screen and sends the collapse
  // event; collapse directly only if the host refused.
  $('zwin').addEventListener('click', async () => {
    if (!(await call('window.minimize', {}))) collapse();
  });

  let collapsed = false;

  async function collapse() {
    if (collapsed) return;
    collapsed = true;
    stopMicrophone();
    panel.hidden = true;
    pill.hidden = false;
    await call('window.set_size', PILL_SIZE);
    report('collapsed');
  }

  async function expand() {
    if (!collapsed) return;
    collapsed = false;
    await call('window.set_size', FULL_SIZE);
    pill.hidden = true;
    panel.hidden = false;
    showStatus('Panel rozwinięty.', 'ok');
    report('expanded');
  }

  $('pigulka').addEventListener('click', expand);

  // --- Microphone level ------------------------------------------------------------------------
  const micButton = $('mikrofon');
  const micText = $('mikrofon-opis');
  const level = $('poziom');
  let mic = null;  // { stream, context, frame }

  function stopMicrophone() {
    if (!mic) return;
    cancelAnimationFrame(mic.frame);
    mic.stream.getTracks().forEach((t) => t.stop());
    mic.context.close().catch(() => {});
    mic = null;
    level.style.width = '0';
    micText.textContent = 'Wyłączony';
    micButton.textContent = 'Włącz';
  }

  async function startMicrophone() {
    let stream;
    try {
      stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    } catch (err) {
      const name = err && err.name ? err.name : String(err);
      micText.textContent = name === 'NotAllowedError' ? 'Brak zgody na mikrofon' : 'Brak mikrofonu';
      showStatus('Mikrofon: ' + name, 'error');
      return;
    }
    const context = new AudioContext();
    const analyser = context.createAnalyser();
    analyser.fftSize = 512;
    context.createMediaStreamSource(stream).connect(analyser);
    const samples = new Float32Array(analyser.fftSize);
    mic = { stream, context, frame: 0 };
    const draw = () => {
      analyser.getFloatTimeDomainData(samples);
      let sum = 0;
      for (const s of samples) sum += s * s;
      const rms = Math.sqrt(sum / samples.length);
      // A speaking voice sits around 0.05-0.2 RMS; scale so that it fills most of the bar.
      level.style.width = Math.min(100, Math.round(rms * 400)) + '%';
      mic.frame = requestAnimationFrame(draw);
    };
    mic.frame = requestAnimationFrame(draw);
    micText.textContent = 'Włączony: ' + (stream.getAudioTracks()[0]?.label || 'mikrofon');
    micButton.textContent = 'Wyłącz';
    showStatus('Mikrofon włączony bez pytania o zgodę.', 'ok');
  }

  micButton.addEventListener('click', () => {
    if (mic) stopMicrophone(); else startMicrophone();
  });

  // --- Menu and tray icon ---------------------------------------------------------------------
  // One menu serves the menu button, F10 (installed as the window menu) and the tray icon. Its
  // items come back as the menu event with the ids given here.
  const MENU_EVENT = 'orvella://menu';
  const TRAY_EVENT = 'orvella://tray';
  let menuRid = null;

  const menuActions = {
    'wklej': () => $('wklej').click(),
    'bez-fokusa': () => { noFocus.checked = !noFocus.checked; noFocus.dispatchEvent(new Event('change')); },
    'pomoc': () => $('otworz').click(),
    'pigulka': () => collapse(),
    'rozwin': () => expand(),
  };

  async function buildMenu() {
    const item = async (kind, options) => (await bridge.invoke('menu.new', { kind, ...options })).rid;
    const items = [
      await item('MenuItem', { id: 'wklej', text: 'Wklej tekst', accelerator: 'CmdOrCtrl+Enter' }),
      noFocusItem = await item('Check', { id: 'bez-fokusa', text: 'Tryb bez fokusa', checked: noFocus.checked }),
      await item('MenuItem', { id: 'pomoc', text: 'Pomoc w przeglądarce' }),
      await item('Predefined', { item: 'Separator' }),
      await item('MenuItem', { id: 'pigulka', text: 'Zwiń do pigułki' }),
      await item('MenuItem', { id: 'rozwin', text: 'Rozwiń panel' }),
    ];
    menuRid = await item('Menu', { items });
    await bridge.invoke('menu.set_as_window_menu', { rid: menuRid });
    await bridge.invoke('tray.new', { id: 'orvella', tooltip: 'Orvella', menu: menuRid });
  }

  $('menu').addEventListener('click', () => {
    if (menuRid === null) return;
    const box = $('menu').getBoundingClientRect();
    call('menu.popup', { rid: menuRid, at: { x: Math.round(box.left), y: Math.round(box.bottom) } });
  });

  // --- Start -----------------------------------------------------------------------------------
  if (bridge) {
    bridge.listen(COLLAPSE_EVENT, () => { collapse(); }).then(
      () => showStatus('Połączono z panelem.', 'ok'),
      (err) => showStatus('Nasłuch zdarzenia: ' + String(err), 'error'));
    // Starting the program again while the panel runs brings it forward and out of the pill.
    bridge.listen(EXPAND_EVENT, () => { expand(); }).catch(() => {});
    bridge.listen(MENU_EVENT, (e) => {
      const action = menuActions[e.payload && e.payload.id];
      if (action) action();
    }).then(buildMenu).catch((err) => console.warn('menu: ' + String(err)));
    // A click on the tray icon without its menu brings the panel back from the pill.
    bridge.listen(TRAY_EVENT, (e) => {
      if (e.payload && e.payload.button === 'left' && e.payload.type === 'double-click') expand();
    }).catch(() => {});
  } else {
    showStatus('Strona działa poza panelem: brak interfejsu panelu.', 'error');
  }
  window.addEventListener('load', () => {
    report('load');
    // The start-up benchmark splits its time with the engine's own navigation timing: when the
    // navigation began (wall clock) and, from there, the request, the response, the DOM and the
    // load event, in whole milliseconds.
    const nav = performance.getEntriesByType('navigation')[0];
    if (nav) {
      const marks = [nav.requestStart, nav.responseEnd, nav.domContentLoadedEventEnd, nav.loadEventStart];
      report(['timing', Math.round(performance.timeOrigin), ...marks.map(Math.round)].join(' '));
    }
  });
})();
