// What the page's scripts share: whether the session still lasts, and the
// station's answer to a fetch read alike (a signed-out page goes back to
// the sign-in form; a refusal says why in the station's plain text).
'use strict';

const sesion = (function () {
  // What a promise of read() is rejected with once the page has gone back
  // to the sign-in form: nothing to tell the user.
  const SignedOut = 'sin sesión';

  // The station's answer, come whenever it comes: its JSON, or an Error
  // with the station's reason.
  function read(reply) {
    if (reply.status === 401) {
      location.assign('/');
      return Promise.reject(new Error(SignedOut));
    }
    if (!reply.ok)
      return reply.text().then(function (text) { throw new Error(text.trim()); });
    return reply.json();
  }

  // Whether the session lasts (GET /sesion); rejected when the station
  // does not answer.
  function lasts() {
    return fetch('/sesion', { cache: 'no-store', credentials: 'same-origin' })
      .then(function (reply) { return reply.status !== 401; });
  }

  return { read: read, lasts: lasts, SignedOut: SignedOut };
})();
