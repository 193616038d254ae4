// The schedule's view: the station's entries by their next run (in the
// station's own time zone, as it computes them), a form that adds an entry
// or changes one, and the away mode's switch. Every change goes to the
// station as a form; the list shown is always the one it answers with.
// Each message stands by the field or button it is about, and the keyboard
// stays where the user was.
'use strict';

(function () {
  const notice = document.getElementById('aviso');
  const list = document.getElementById('lista');
  const loading = document.getElementById('cargando');
  const empty = document.getElementById('vacio');
  const listDone = document.getElementById('hecho-lista');
  const sunToday = document.getElementById('sol-hoy');
  const form = document.getElementById('horario');
  const formTitle = document.getElementById('titulo-formulario');
  const before = document.getElementById('antes');
  const name = document.getElementById('nombre');
  const moment = document.getElementById('momento');
  const clock = document.getElementById('hora');
  const clockLabel = document.getElementById('etiqueta-hora');
  const offset = document.getElementById('desfase');
  const offsetLabel = document.getElementById('etiqueta-desfase');
  const preview = document.getElementById('vista-previa');
  const weekdays = document.getElementById('dias-semana');
  const command = document.getElementById('orden');
  const spread = document.getElementById('azar');
  const enabled = document.getElementById('activo');
  const save = document.getElementById('guardar');
  const saveError = document.getElementById('error-guardar');
  const formDone = document.getElementById('hecho');
  const cancel = document.getElementById('cancelar');
  const noSun = document.getElementById('sin-sol');
  const awayRooms = document.getElementById('cuartos-ausente');
  const awayState = document.getElementById('estado-ausente');
  const awaySwitch = document.getElementById('ausente');
  const awayError = document.getElementById('error-ausente');
  const awayDone = document.getElementById('hecho-ausente');
  const RefreshMs = 60 * 1000; // next runs move on as entries run
  const DayCodes = ['lu', 'ma', 'mi', 'ju', 'vi', 'sa', 'do'];
  const DayShort = ['lun', 'mar', 'mié', 'jue', 'vie', 'sáb', 'dom'];
  const DayNames = ['lunes', 'martes', 'miércoles', 'jueves', 'viernes', 'sábado', 'domingo'];

  let figures = null;
  let commandTexts = {};
  let busy = false;

  // The fields a refusal of the station names ("«cuándo»: …"), by its word.
  function fieldNamed(word) {
    switch (word) {
    case 'nombre': return { field: name, error: 'error-nombre' };
    case 'cuándo': return { field: moment.value === 'hora' ? clock : offset, error: 'error-cuando' };
    case 'días': return { field: weekdays.querySelector('input'), error: 'error-dias' };
    case 'azar': return { field: spread, error: 'error-azar' };
    case 'orden': return { field: command, error: 'error-orden' };
    default: return null;
    }
  }

  function clearErrors() {
    form.querySelectorAll('.error-campo').forEach(function (p) { p.textContent = ''; });
    form.querySelectorAll('[aria-invalid]').forEach(function (field) {
      field.removeAttribute('aria-invalid');
    });
    weekdays.removeAttribute('aria-invalid');
    awayError.textContent = '';
    list.querySelectorAll('.error-campo').forEach(function (p) { p.textContent = ''; });
  }

  function clearDone() {
    [formDone, listDone, awayDone].forEach(function (p) { p.textContent = ''; });
  }

  // A refusal of the form: by the field it names, which takes the focus;
  // else by the button.
  function formRefused(text) {
    clearDone();
    const match = /^«([^»]+)»/.exec(text);
    const named = match ? fieldNamed(match[1]) : null;
    if (!named) {
      saveError.textContent = text;
      saveError.focus();
      return;
    }
    document.getElementById(named.error).textContent = text;
    if (named.field === weekdays.querySelector('input'))
      weekdays.setAttribute('aria-invalid', 'true');
    else
      named.field.setAttribute('aria-invalid', 'true');
    named.field.focus();
  }

  function load() {
    return fetch('/horarios/datos', { cache: 'no-store', credentials: 'same-origin' })
      .then(sesion.read).then(show).catch(function (error) {
        if (error.message !== sesion.SignedOut)
          notice.textContent = 'No se pudo leer los horarios: ' + error.message;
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

  // The days as the station writes them ("todos", "laborables", "fin de
  // semana", "lu,mi,vi", "lu-vi") as a set of codes, and back.
  function daysOf(text) {
    text = (text || '').trim();
    if (text === '' || text === 'todos')
      return new Set(DayCodes);
    if (text === 'laborables')
      return new Set(DayCodes.slice(0, 5));
    if (text === 'fin de semana')
      return new Set(['sa', 'do']);
    const days = new Set();
    text.split(',').forEach(function (part) {
      const range = part.trim().split('-');
      const first = DayCodes.indexOf(range[0]);
      const last = DayCodes.indexOf(range[range.length - 1]);
      if (first < 0 || last < 0)
        return;
      for (let day = first; ; day = (day + 1) % 7) {
        days.add(DayCodes[day]);
        if (day === last)
          break;
      }
    });
    return days;
  }

  function daysText(days) {
    const codes = DayCodes.filter(function (code) { return days.has(code); });
    if (codes.length === 7)
      return 'todos';
    if (codes.join(',') === 'lu,ma,mi,ju,vi')
      return 'laborables';
    if (codes.join(',') === 'sa,do')
      return 'fin de semana';
    return codes.join(',');
  }

  function daysShown(text) {
    const days = daysOf(text);
    const named = daysText(days);
    if (named === 'todos')
      return 'todos los días';
    if (named === 'laborables' || named === 'fin de semana')
      return named;
    return DayCodes.filter(function (code) { return days.has(code); })
      .map(function (code) { return DayShort[DayCodes.indexOf(code)]; }).join(', ');
  }

  function chosenDays() {
    return new Set(Array.from(weekdays.querySelectorAll('input:checked'))
      .map(function (box) { return box.value; }));
  }

  function setDays(text) {
    const days = daysOf(text);
    weekdays.querySelectorAll('input').forEach(function (box) { box.checked = days.has(box.value); });
  }

  // "anochecer+30" read into the form's fields, and the fields as the station's text.
  function setWhen(text) {
    const sun = /^(amanecer|anochecer)([+-]\d+)?$/.exec(text || '');
    moment.value = sun ? sun[1] : 'hora';
    clock.value = sun ? '' : text || '';
    offset.value = sun && sun[2] ? String(Number(sun[2])) : '0';
    showWhen();
  }

  function whenText() {
    if (moment.value === 'hora')
      return clock.value.trim();
    const minutes = Math.round(Number(offset.value) || 0);
    return moment.value + (minutes > 0 ? '+' + minutes : minutes < 0 ? String(minutes) : '');
  }

  function pad(n) {
    return (n < 10 ? '0' : '') + n;
  }

  // Today's time of a sun entry: the station's sunrise or sunset and the offset.
  function previewText() {
    const sun = figures && figures.solHoy ? figures.solHoy[moment.value] : null;
    if (!figures || !figures.sol)
      return '';
    if (typeof sun !== 'string')
      return 'Hoy no hay ' + moment.value + (figures.solHoy && figures.solHoy.motivo
        ? ': ' + figures.solHoy.motivo : '');
    const parts = sun.split(':');
    const minutes = ((Number(parts[0]) * 60 + Number(parts[1])
      + Math.round(Number(offset.value) || 0)) % 1440 + 1440) % 1440;
    return 'Hoy sería a las ' + pad(Math.floor(minutes / 60)) + ':' + pad(minutes % 60)
      + ' (' + moment.value + ' a las ' + sun + ')';
  }

  function showWhen() {
    const atClock = moment.value === 'hora';
    clock.hidden = clockLabel.hidden = !atClock;
    offset.hidden = offsetLabel.hidden = atClock;
    preview.hidden = atClock;
    preview.textContent = atClock ? '' : previewText();
  }

  // "hoy 17:45": the station's words for the next run, "—" when off.
  function entryItem(entry, index) {
    const item = document.createElement('li');
    item.className = 'horario' + (entry.activo ? '' : ' inactivo');
    item.dataset.nombre = entry.nombre;

    const switchLabel = document.createElement('label');
    switchLabel.className = 'interruptor-horario';
    const toggle = document.createElement('input');
    toggle.type = 'checkbox';
    toggle.className = 'activo';
    toggle.checked = entry.activo;
    toggle.setAttribute('aria-describedby', 'horario-' + index);
    toggle.disabled = !figures.editable;
    switchLabel.append(toggle, 'Activo');
    const problem = document.createElement('p');
    problem.className = 'error-campo';
    toggle.addEventListener('change', function () {
      const fields = fieldsOf(entry);
      fields.activo = toggle.checked ? 'sí' : 'no';
      clearErrors();
      clearDone();
      post('/horarios/guardar', fields).then(function () {
        listDone.textContent = 'Horario «' + entry.nombre + '» '
          + (fields.activo === 'sí' ? 'activado' : 'desactivado');
        focusIn(entry.nombre, 'activo');
      }, function (error) {
        toggle.checked = entry.activo;
        problem.textContent = error.message;
        toggle.focus();
      });
    });

    const text = document.createElement('div');
    text.className = 'texto';
    const title = document.createElement('strong');
    title.className = 'nombre';
    title.id = 'horario-' + index;
    title.textContent = entry.nombre;
    const what = document.createElement('span');
    what.className = 'que';
    what.textContent = [entry.cuando, daysShown(entry.dias), commandTexts[entry.orden] || entry.orden]
      .concat(entry.azar > 0 ? ['± ' + entry.azar + ' min'] : []).join(' · ');
    const next = document.createElement('span');
    next.className = 'proxima';
    next.textContent = 'Próxima vez: ' + (entry.proximaTexto || entry.proxima);
    next.dataset.fecha = entry.proxima;
    text.append(title, what, next);

    const actions = document.createElement('div');
    actions.className = 'acciones';
    const edit = button('Editar', 'editar', function () { startEditing(entry); });
    const remove = button('Borrar', 'borrar', function () {
      if (!confirm('¿Borrar el horario «' + entry.nombre + '»?'))
        return;
      const position = Array.prototype.indexOf.call(list.children, item);
      clearErrors();
      clearDone();
      post('/horarios/borrar', { nombre: entry.nombre }).then(function () {
        if (before.value === entry.nombre)
          stopEditing();
        listDone.textContent = 'Horario «' + entry.nombre + '» borrado';
        // Its place in the list: the next entry's, or the form.
        const items = list.querySelectorAll('li .editar');
        (items[Math.min(position, items.length - 1)] || name).focus();
      }, function (error) {
        problem.textContent = error.message;
        remove.focus();
      });
    });
    edit.setAttribute('aria-label', 'Editar ' + entry.nombre);
    remove.setAttribute('aria-label', 'Borrar ' + entry.nombre);
    edit.disabled = remove.disabled = !figures.editable;
    actions.append(edit, remove);

    item.append(switchLabel, text, actions, problem);
    return item;
  }

  // After the list is drawn anew, the keyboard goes back to the same control.
  function focusIn(entryName, className) {
    const item = Array.from(list.children).find(function (li) {
      return li.dataset.nombre === entryName;
    });
    const control = item ? item.querySelector('.' + className) : null;
    if (control)
      control.focus();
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

  function byNextRun(a, b) {
    const at = typeof a.proximaMs === 'number' ? a.proximaMs : Infinity;
    const bt = typeof b.proximaMs === 'number' ? b.proximaMs : Infinity;
    return at !== bt ? (at < bt ? -1 : 1) : a.nombre.localeCompare(b.nombre, 'es');
  }

  function show(answer) {
    const first = figures === null;
    const focused = document.activeElement;
    const focusedItem = focused && list.contains(focused) ? focused.closest('li') : null;
    const focusedClass = focusedItem ? focused.className.split(' ')[0] : '';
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
    notice.textContent = answer.aviso || '';
    noSun.hidden = answer.sol;
    moment.querySelectorAll('option[value="amanecer"], option[value="anochecer"]')
      .forEach(function (option) { option.disabled = !answer.sol; });
    if (answer.sol && answer.solHoy && answer.solHoy.amanecer && answer.solHoy.anochecer)
      sunToday.textContent = 'Hoy amanece a las ' + answer.solHoy.amanecer
        + ' y anochece a las ' + answer.solHoy.anochecer + '.';
    else if (answer.sol && answer.solHoy && answer.solHoy.motivo)
      sunToday.textContent = answer.solHoy.motivo;
    else
      sunToday.textContent = '';
    form.querySelectorAll('input, select, button').forEach(function (field) {
      field.disabled = !answer.editable;
    });
    list.replaceChildren.apply(list, answer.horarios.slice().sort(byNextRun).map(entryItem));
    loading.hidden = true;
    empty.hidden = answer.horarios.length > 0 || !answer.editable;
    const full = answer.horarios.length >= answer.maximo && !before.value;
    save.disabled = !answer.editable || full;
    if (full)
      notice.textContent = 'Ya hay ' + answer.maximo
        + ' horarios, el máximo: borre alguno para añadir otro.';
    showAway(answer.ausente);
    showWhen();
    if (focusedItem)
      focusIn(focusedItem.dataset.nombre, focusedClass);
    // What stands under the list is shown once the list is in place: a
    // paint before this script ran moves nothing.
    document.body.dataset.listo = '';
  }

  function startEditing(entry) {
    clearErrors();
    clearDone();
    before.value = entry.nombre;
    name.value = entry.nombre;
    setWhen(entry.cuando);
    setDays(entry.dias);
    spread.value = entry.azar;
    command.value = entry.orden;
    enabled.checked = entry.activo;
    formTitle.textContent = 'Cambiar «' + entry.nombre + '»';
    save.textContent = 'Guardar';
    save.disabled = false;
    cancel.hidden = false;
    name.focus();
  }

  function stopEditing() {
    form.reset();
    before.value = '';
    setWhen('');
    setDays('todos');
    formTitle.textContent = 'Añadir un horario';
    save.textContent = 'Añadir';
    cancel.hidden = true;
    if (figures)
      show(figures);
  }

  DayCodes.forEach(function (code, i) {
    const label = document.createElement('label');
    label.className = 'dia';
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.value = code;
    box.checked = true;
    box.setAttribute('aria-label', DayNames[i]);
    label.append(box, DayShort[i]);
    weekdays.append(label);
  });
  form.querySelectorAll('.atajos button').forEach(function (shortcut) {
    shortcut.addEventListener('click', function () {
      setDays(shortcut.dataset.dias);
    });
  });
  moment.addEventListener('change', showWhen);
  offset.addEventListener('input', showWhen);

  form.addEventListener('submit', function (event) {
    event.preventDefault();
    if (busy)
      return;
    clearErrors();
    clearDone();
    const days = chosenDays();
    if (days.size === 0) {
      formRefused('«días»: ninguno elegido; marque al menos un día de la semana');
      return;
    }
    const fields = {
      antes: before.value,
      nombre: name.value,
      cuando: whenText(),
      dias: daysText(days),
      azar: spread.value,
      orden: command.value,
      activo: enabled.checked ? 'sí' : 'no',
    };
    // The button keeps the focus while the station answers: it is marked
    // busy, never disabled.
    busy = true;
    save.setAttribute('aria-disabled', 'true');
    post('/horarios/guardar', fields).then(function () {
      const changed = before.value !== '';
      stopEditing();
      formDone.textContent = 'Horario «' + fields.nombre + '» ' + (changed ? 'guardado' : 'añadido');
      if (changed)
        focusIn(fields.nombre, 'editar');
    }, function (error) {
      formRefused(error.message);
    }).finally(function () {
      busy = false;
      save.removeAttribute('aria-disabled');
    });
  });
  cancel.addEventListener('click', function () {
    const was = before.value;
    stopEditing();
    focusIn(was, 'editar');
  });

  awaySwitch.addEventListener('click', function () {
    if (busy)
      return;
    const on = awaySwitch.getAttribute('aria-pressed') !== 'true';
    const rooms = Array.from(awayRooms.querySelectorAll('input:checked'))
      .map(function (box) { return box.value; });
    clearErrors();
    clearDone();
    busy = true;
    post('/horarios/ausente', { activo: on ? 'sí' : 'no', cuartos: rooms.join(',') })
      .then(function () {
        awayDone.textContent = on ? 'Modo ausente activado' : 'Modo ausente desactivado';
      }, function (error) {
        awayError.textContent = error.message;
        awayError.focus();
      })
      .finally(function () { busy = false; });
  });

  // The figures that came with the page, drawn before the first paint.
  const shipped = document.getElementById('datos');
  let ready = null;
  try {
    ready = JSON.parse(shipped.textContent);
  } catch (e) {
    ready = null;
  }
  if (ready && Array.isArray(ready.horarios))
    show(ready);
  else
    load();
  setInterval(load, RefreshMs);
})();
