// The serial line to the house on the views without the house's WebSocket
// (history, schedules): read once when the view opens, and said only when
// it is down, as the station words it.
'use strict';

(function () {
  const notice = document.getElementById('linea');
  fetch('/linea', { cache: 'no-store', credentials: 'same-origin' }).then(function (reply) {
    return reply.ok ? reply.json() : null;
  }).then(function (line) {
    if (line && line.open === false && typeof line.text === 'string') {
      document.body.dataset.linea = 'cerrada';
      notice.textContent = line.text;
    }
  }, function () {});
})();
