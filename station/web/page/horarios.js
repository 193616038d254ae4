// The schedule's view: the station's entries with their next runs (in the
// station's own time zone, as it computes them), a form that adds an entry
// or changes one, and the away mode's switch. Every change goes to the
// station as a form; the list shown is always the one it answers with.
'use strict';

(function () {
  const notice = document.getElementById('aviso');
  const done = document.getElementById('hecho');
  const list = document.getElementById('lista');
  const empty = document.getElementById('vacio');
  const form = document.getElementById('horario');
  const formTitle = document.getElementById('titulo-formulario');
  const before = document.getElementById('antes');
  const command = document.getElementById('orden');
  const enabled = document.getElementById('activo');
  const save = document.getElementById('guardar');
  const cancel = document.getElementById('cancelar');
  const noSun = document.getElementById('sin-sol');
  const awayRooms = document.getElementById('cuartos-ausente');
  const awayState = document.getElementById('estado-ausente');
  const awaySwitch = document.getElementById('ausente');
  const RefreshMs = 60 * 1000; // next runs move on as entries run

  let figures = null;
  let commandTexts = {};

  function say(text) {
    notice.textContent = text || '';
    if (text)
      done.textContent = '';
  }

  function told(text) {
    done.textContent = text;
    notice.textContent = '';
  }

  function load() {
    return fetch('/horarios/datos', { cache: 'no-store', credentials: 'same-origin' })
      .then(sesion.read).then(show).catch(function (error) {
        if (error.message !== sesion.SignedOut)
          say('No se pudo leer los horarios: ' + error.message);
      });
  }

  function post(path, fields) {
    return fetch(path, {
      method: 'POST',
      credentials: 'same-origin',
      body: new URLSearchParams(fields),
    }).then(sesion.read).then(function (answer) {
      show(answer);
      return answer;
    });
  }

  function fieldsOf(entry) {
    return {
      antes: entry.nombre, nombre: entry.nombre, cuando: entry.cuando, dias: entry.dias,
      azar: String(entry.azar), orden: entry.orden, activo: entry.activo ? 'sí' : 'no',
    };
  }

  function button(text, className, action) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = className;
    b.textContent = text;
    b.addEventListener('click', action);
    return b;
  }

  function entryItem(entry) {
    const item = document.createElement('li');
    item.className = 'horario' + (entry.activo ? '' : ' inactivo');
    item.dataset.nombre = entry.nombre;

    const toggle = document.createElement('input');
    toggle.type = 'checkbox';
    toggle.className = 'activo';
    toggle.checked = entry.activo;
    toggle.setAttribute('aria-label', 'Activo: ' + entry.nombre);
    toggle.disabled = !figures.editable;
    toggle.addEventListener('change', function () {
      const fields = fieldsOf(entry);
      fields.activo = toggle.checked ? 'sí' : 'no';
      post('/horarios/guardar', fields).then(function () {
        told('Horario «' + entry.nombre + '» ' + (toggle.checked ? 'activado' : 'desactivado'));
      }, function (error) {
        toggle.checked = entry.activo;
        say(error.message);
      });
    });

    const text = document.createElement('div');
    text.className = 'texto';
    const name = document.createElement('strong');
    name.className = 'nombre';
    name.textContent = entry.nombre;
    const what = document.createElement('span');
    what.className = 'que';
    what.textContent = [entry.cuando, entry.dias, commandTexts[entry.orden] || entry.orden]
      .concat(entry.azar > 0 ? ['± ' + entry.azar + ' min'] : []).join(' · ');
    const next = document.createElement('span');
    next.className = 'proxima';
    next.textContent = 'Próxima vez: ' + entry.proxima;
    text.append(name, what, next);

    const actions = document.createElement('div');
    actions.className = 'acciones';
    const edit = button('Editar', 'editar', function () { startEditing(entry); });
    const remove = button('Borrar', 'borrar', function () {
      if (!confirm('¿Borrar el horario «' + entry.nombre + '»?'))
        return;
      post('/horarios/borrar', { nombre: entry.nombre }).then(function () {
        if (before.value === entry.nombre)
          stopEditing();
        told('Horario «' + entry.nombre + '» borrado');
      }, function (error) { say(error.message); });
    });
    edit.setAttribute('aria-label', 'Editar ' + entry.nombre);
    remove.setAttribute('aria-label', 'Borrar ' + entry.nombre);
    edit.disabled = remove.disabled = !figures.editable;
    actions.append(edit, remove);

    item.append(toggle, text, actions);
    return item;
  }

  function showAway(away) {
    awaySwitch.parentElement.hidden = !away.disponible;
    if (!away.disponible)
      return;
    const chosen = new Set(away.cuartos);
    awayRooms.querySelectorAll('input').forEach(function (box) {
      box.checked = chosen.has(box.value);
      box.disabled = away.activo;
    });
    awaySwitch.setAttribute('aria-pressed', away.activo ? 'true' : 'false');
    awaySwitch.textContent = away.activo ? 'Desactivar el modo ausente' : 'Activar el modo ausente';
    const names = figures.cuartos.filter(function (room) { return chosen.has(room.codigo); })
      .map(function (room) { return room.nombre; });
    awayState.textContent = away.activo ? 'Activado para ' + names.join(', ') + '.'
      : 'Desactivado.';
  }

  function show(answer) {
    const first = figures === null;
    figures = answer;
    if (first) {
      commandTexts = {};
      answer.ordenes.forEach(function (choice) {
        commandTexts[choice.orden] = choice.texto;
        const option = document.createElement('option');
        option.value = choice.orden;
        option.textContent = choice.texto;
        command.append(option);
      });
      answer.cuartos.forEach(function (room) {
        const label = document.createElement('label');
        const box = document.createElement('input');
        box.type = 'checkbox';
        box.value = room.codigo;
        label.append(box, ' ' + room.nombre);
        awayRooms.append(label);
      });
    }
    if (answer.aviso)
      say(answer.aviso);
    noSun.hidden = answer.sol;
    form.querySelectorAll('input, select, button').forEach(function (field) {
      field.disabled = !answer.editable;
    });
    list.replaceChildren.apply(list, answer.horarios.map(entryItem));
    empty.hidden = answer.horarios.length > 0 || !answer.editable;
    const full = answer.horarios.length >= answer.maximo && !before.value;
    save.disabled = !answer.editable || full;
    if (full)
      say('Ya hay ' + answer.maximo + ' horarios, el máximo: borre alguno para añadir otro.');
    showAway(answer.ausente);
  }

  function startEditing(entry) {
    before.value = entry.nombre;
    form.elements.nombre.value = entry.nombre;
    form.elements.cuando.value = entry.cuando;
    form.elements.dias.value = entry.dias;
    form.elements.azar.value = entry.azar;
    command.value = entry.orden;
    enabled.checked = entry.activo;
    formTitle.textContent = 'Cambiar «' + entry.nombre + '»';
    save.textContent = 'Guardar';
    save.disabled = false;
    cancel.hidden = false;
    form.elements.nombre.focus();
  }

  function stopEditing() {
    form.reset();
    before.value = '';
    formTitle.textContent = 'Añadir un horario';
    save.textContent = 'Añadir';
    cancel.hidden = true;
    if (figures)
      show(figures);
  }

  form.addEventListener('submit', function (event) {
    event.preventDefault();
    const fields = {
      antes: before.value,
      nombre: form.elements.nombre.value,
      cuando: form.elements.cuando.value,
      dias: form.elements.dias.value,
      azar: form.elements.azar.value,
      orden: command.value,
      activo: enabled.checked ? 'sí' : 'no',
    };
    save.disabled = true;
    post('/horarios/guardar', fields).then(function () {
      const changed = before.value !== '';
      stopEditing();
      told('Horario «' + fields.nombre + '» ' + (changed ? 'guardado' : 'añadido'));
    }, function (error) {
      save.disabled = false;
      say(error.message);
    });
  });
  cancel.addEventListener('click', stopEditing);

  awaySwitch.addEventListener('click', function () {
    const on = awaySwitch.getAttribute('aria-pressed') !== 'true';
    const rooms = Array.from(awayRooms.querySelectorAll('input:checked'))
      .map(function (box) { return box.value; });
    awaySwitch.disabled = true;
    post('/horarios/ausente', { activo: on ? 'sí' : 'no', cuartos: rooms.join(',') })
      .then(function () {
        told(on ? 'Modo ausente activado' : 'Modo ausente desactivado');
      }, function (error) { say(error.message); })
      .finally(function () { awaySwitch.disabled = false; });
  });

  load();
  setInterval(load, RefreshMs);
})();
