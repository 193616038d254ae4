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

  connect();
})();
