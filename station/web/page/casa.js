// The page's script. On the house it shows the lights the station pushes
// over the WebSocket and sends a light command for each tap; nothing is
// shown as lit until the station says so.
'use strict';

(function () {
  // The sign-in form: sent once, however often "Entrar" is pressed (a
  // second attempt while the first is checked would be refused).
  const signIn = document.querySelector('form.tarjeta');
  if (signIn) {
    signIn.addEventListener('submit', function () {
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

  function show(lit) {
    rooms.forEach(function (button) {
      button.setAttribute('aria-pressed', lit.has(button.dataset.on) ? 'true' : 'false');
    });
  }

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
      if (reply.status === 401)
        location.assign('/');
      else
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
