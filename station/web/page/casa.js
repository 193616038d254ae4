// The page's script. On the house it shows the lights the station pushes
// over the WebSocket and sends a light command for each tap; nothing is
// shown as lit until the station says so.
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
  const SessionEnded = 4001;
  let socket = null;
  let delay = 500; // the next reconnection's wait, doubled up to 10 s

  function setLink(state) {
    document.body.dataset.enlace = state;
    const up = state === 'abierto';
    status.textContent = up ? 'Conectado con la estación'
      : state === 'conectando' ? 'Conectando con la estación…'
      : 'Sin conexión con la estación';
    rooms.forEach(function (button) { button.disabled = !up; });
    allOff.disabled = !up;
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
    if (socket && socket.readyState === WebSocket.OPEN)
      socket.send(JSON.stringify({ type: 'command', text: text }));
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
    fetch('/sesion', { cache: 'no-store', credentials: 'same-origin' }).then(function (reply) {
      if (reply.status === 401) {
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
      if (message && message.type === 'state' && Array.isArray(message.lit))
        show(new Set(message.lit));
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
