// The page's script. On the house it shows the lights the station pushes
// over the WebSocket and sends a light command for each tap; nothing is
// shown as lit until the station says so. The station pushes the serial
// line to the house too: while it is down the plan is greyed, a notice
// says so, and a tap that could not go is answered with why.
'use strict';

(function () {
  // What this tab keeps between pages: the name last typed, and why the
  // house page sent it back to signing in.
  const LastName = 'lum-usuario';
  const Reason = 'lum-aviso';

  // The sign-in form: sent once, however often "Entrar" is pressed (a
  // second attempt while the first is checked would be refused).
  const signIn = document.querySelector('form.tarjeta');
  if (signIn) {
    const name = document.getElementById('usuario');
    const notice = document.getElementById('aviso');
    const reason = sessionStorage.getItem(Reason);
    sessionStorage.removeItem(Reason);
    if (reason && !notice.textContent.trim())
      notice.textContent = reason;
    // Back with a notice (a refused attempt, a restart): the name stays,
    // and only the password is to be typed again.
    const last = sessionStorage.getItem(LastName);
    if (last && !name.value && notice.textContent.trim()) {
      name.value = last;
      document.getElementById('contrasena').focus();
    }
    signIn.addEventListener('submit', function () {
      sessionStorage.setItem(LastName, name.value);
      signIn.querySelector('button').disabled = true;
    });
    return;
  }

  const rooms = Array.from(document.querySelectorAll('button.cuarto'));
  const allOff = document.getElementById('apagar');
  const status = document.getElementById('enlace');
  const lineNotice = document.getElementById('linea');
  const refusal = document.getElementById('rechazo');
  const SessionEnded = 4001;
  let socket = null;
  let delay = 500; // the next reconnection's wait, doubled up to 10 s

  // Whether the station's serial line to the house is open: unknown (null)
  // until the station says, and while the page has no link to it.
  let lineOpen = null;

  // "De un vistazo": the line, the away mode, the rooms lit and since when,
  // and the schedule's next runs, each in words.
  const lineState = document.getElementById('estado-linea');
  const awayState = document.getElementById('estado-ausente');
  const litList = document.getElementById('encendidas');
  const nextList = document.getElementById('proximos');
  const ScheduleRefreshMs = 60 * 1000;
  let litCodes = new Set();
  let litSince = {}; // room code: "16:43", from today's history
  let historyKept = true; // false once the station says it keeps none
  let sinceTimer = 0;

  function sayLine(line, linked) {
    if (!linked)
      lineState.textContent = 'Línea con la casa: sin noticias (no hay conexión con la estación)';
    else if (!line)
      lineState.textContent = 'Línea con la casa: …';
    else
      lineState.textContent = line.open ? 'Línea con la casa: abierta, las órdenes llegan'
        : 'Línea con la casa: cerrada, las órdenes no llegan';
    lineState.dataset.abierta = line && linked ? String(line.open === true) : '';
  }

  function items(list, texts) {
    list.replaceChildren.apply(list, texts.map(function (text) {
      const item = document.createElement('li');
      item.textContent = text;
      return item;
    }));
  }

  function sayLit() {
    const lit = rooms.filter(function (button) { return litCodes.has(button.dataset.on); });
    items(litList, lit.length ? lit.map(function (button) {
      const since = litSince[button.dataset.on];
      return button.dataset.nombre + (since ? ' desde las ' + since : '');
    }) : ['Ninguna']);
  }

  // Since when each lit room is lit: the open spans of today's history.
  function readSince() {
    if (!historyKept)
      return;
    fetch('/historial/datos', { cache: 'no-store', credentials: 'same-origin' })
      .then(function (reply) {
        if (!reply.ok) {
          historyKept = reply.status !== 404;
          return null;
        }
        return reply.json();
      }).then(function (figures) {
        if (!figures)
          return;
        litSince = {};
        figures.tramos.forEach(function (span) {
          // Lit since midnight: the history's day says no more.
          if (span.abierto)
            litSince[span.codigo] = span.desde === 0 ? '00:00 o antes' : span.desdeHora;
        });
        sayLit();
      }, function () {});
  }

  function readSchedule() {
    fetch('/horarios/datos', { cache: 'no-store', credentials: 'same-origin' })
      .then(function (reply) { return reply.ok ? reply.json() : null; })
      .then(function (figures) {
        if (!figures)
          return;
        const texts = {};
        figures.ordenes.forEach(function (choice) { texts[choice.orden] = choice.texto; });
        const next = figures.horarios.filter(function (entry) {
          return entry.activo && typeof entry.proximaMs === 'number';
        }).sort(function (a, b) { return a.proximaMs - b.proximaMs; }).slice(0, 3);
        items(nextList, next.length ? next.map(function (entry) {
          return entry.proximaTexto + ' ' + (texts[entry.orden] || entry.orden);
        }) : [figures.horarios.length ? 'Ningún horario activo' : 'No hay horarios']);
        const away = figures.ausente;
        awayState.hidden = !away.disponible;
        if (away.disponible) {
          const chosen = new Set(away.cuartos);
          const names = figures.cuartos.filter(function (room) { return chosen.has(room.codigo); })
            .map(function (room) { return room.nombre; });
          awayState.textContent = 'Modo ausente: '
            + (away.activo ? names.join(', ') : 'desactivado');
        }
      }, function () {});
  }

  function sayLink() {
    const state = document.body.dataset.enlace;
    status.textContent = state === 'abierto'
      ? (lineOpen === false ? 'Conectado con la estación, sin línea con la casa'
        : 'Conectado con la estación')
      : state === 'conectando' ? 'Conectando con la estación…'
      : 'Sin conexión con la estación';
  }

  function setLink(state) {
    document.body.dataset.enlace = state;
    const up = state === 'abierto';
    if (!up)
      setLine(null);
    sayLink();
    rooms.forEach(function (button) { button.disabled = !up; });
    allOff.disabled = !up;
    if (!up)
      sayLine(null, false);
  }

  // A tap while the line is down still goes to the station, which answers
  // why it did not go: the rooms are greyed and said to be unavailable,
  // not disabled.
  function setLine(line) {
    const open = line ? line.open === true : null;
    const was = lineOpen;
    lineOpen = open;
    if (open === false)
      document.body.dataset.linea = 'cerrada';
    else
      delete document.body.dataset.linea;
    rooms.concat([allOff]).forEach(function (button) {
      if (open === false)
        button.setAttribute('aria-disabled', 'true');
      else
        button.removeAttribute('aria-disabled');
    });
    if (open === false || (open && was === false)) {
      // Said again only when it changes: a live region repeats what it is given.
      if (lineNotice.textContent !== line.text)
        lineNotice.textContent = line.text;
    } else if (open === null || was === null)
      lineNotice.textContent = '';
    if (open && was === false)
      refusal.textContent = '';
    if (line)
      sayLine(line, true);
    sayLink();
  }

  // The room (or "Apagado General") a command comes from, by its code.
  function source(text) {
    if (text === 'apagar')
      return allOff.textContent.trim();
    const button = rooms.find(function (room) {
      return room.dataset.on === text || room.dataset.off === text;
    });
    return button ? button.dataset.nombre : text;
  }

  function refused(message) {
    // Emptied first, so that the same refusal twice is heard twice.
    refusal.textContent = '';
    setTimeout(function () {
      refusal.textContent = source(message.command) + ': ' + message.text;
    }, 50);
  }

  // The state is in each room's name too, for those who hear the page.
  function label(button, on) {
    button.setAttribute('aria-pressed', on ? 'true' : 'false');
    button.setAttribute('aria-label', button.dataset.nombre + (on ? ', luz encendida'
      : ', luz apagada'));
  }

  function show(lit) {
    rooms.forEach(function (button) { label(button, lit.has(button.dataset.on)); });
    const changed = lit.size !== litCodes.size
      || Array.from(lit).some(function (code) { return !litCodes.has(code); });
    litCodes = lit;
    sayLit();
    if (changed) {
      // Read once the change is in the history; a burst of changes, once.
      clearTimeout(sinceTimer);
      sinceTimer = setTimeout(readSince, 400);
    }
  }

  rooms.forEach(function (button) {
    button.dataset.nombre = button.textContent.trim();
    label(button, false);
  });

  function send(text) {
    if (socket && socket.readyState === WebSocket.OPEN) {
      // An earlier refusal no longer holds once the line takes taps again.
      if (lineOpen)
        refusal.textContent = '';
      socket.send(JSON.stringify({ type: 'command', text: text }));
    }
  }

  rooms.forEach(function (button) {
    button.addEventListener('click', function () {
      const lit = button.getAttribute('aria-pressed') === 'true';
      send(lit ? button.dataset.off : button.dataset.on);
    });
  });
  allOff.addEventListener('click', function () { send('apagar'); });

  function later() {
    setTimeout(connect, delay);
    delay = Math.min(delay * 2, 10000);
  }

  // A refused WebSocket says nothing of why: a signed-out page goes back to
  // the sign-in form, anything else tries again.
  function retry() {
    sesion.lasts().then(function (lasts) {
      if (!lasts) {
        // The link dropped and came back without the session: the station
        // started again, and forgot every session.
        sessionStorage.setItem(Reason, 'La estación se ha reiniciado: entre de nuevo');
        location.assign('/');
      } else
        later();
    }, later);
  }

  function connect() {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    socket = new WebSocket(scheme + '//' + location.host + '/ws');
    socket.addEventListener('open', function () {
      delay = 500;
      setLink('abierto');
    });
    socket.addEventListener('message', function (event) {
      let message;
      try {
        message = JSON.parse(event.data);
      } catch (e) {
        return;
      }
      if (!message)
        return;
      if (message.type === 'state' && Array.isArray(message.lit)) {
        show(new Set(message.lit));
        if (message.line && typeof message.line === 'object')
          setLine(message.line);
      } else if (message.type === 'refused' && typeof message.text === 'string')
        refused(message);
    });
    socket.addEventListener('close', function (event) {
      socket = null;
      setLink('perdido');
      if (event.code === SessionEnded)
        location.assign('/');
      else
        retry();
    });
  }

  // The line at once, before the WebSocket opens.
  fetch('/linea', { cache: 'no-store', credentials: 'same-origin' }).then(function (reply) {
    return reply.ok ? reply.json() : null;
  }).then(function (line) {
    if (line && lineOpen === null)
      sayLine(line, true);
  }, function () {});
  readSchedule();
  setInterval(readSchedule, ScheduleRefreshMs);
  connect();
})();
