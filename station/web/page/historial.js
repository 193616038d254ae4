// The history's view: the chosen day's timeline of each room and the hours
// (and kWh) per room and day, drawn with Chart.js from the station's
// figures (/historial/datos), and said in words and tables beside each
// chart. Times and day lengths come from the station, in its own time
// zone, whatever the browser's.
'use strict';

(function () {
  // One colour a room, in the order of the station's rooms: Paul Tol's
  // "muted" scheme, told apart with any colour vision, and black.
  const Colours = ['#332288', '#88CCEE', '#44AA99', '#117733', '#999933', '#DDCC77', '#CC6677',
    '#882255', '#AA4499', '#000000'];
  // Spans of one room that touch within this much (hours) are one; a span
  // is drawn at least this many pixels wide.
  const JoinHours = 1 / 60;
  const MinBarPixels = 4;
  const dayInput = document.getElementById('dia');
  const dayError = document.getElementById('error-dia');
  const notice = document.getElementById('aviso');
  const csv = document.getElementById('csv');
  const spanList = document.getElementById('tramos');
  const dayTotal = document.getElementById('total-dia');
  const charts = {};
  const oneDecimal = new Intl.NumberFormat('es-ES', { maximumFractionDigits: 1 });
  const twoDecimals = new Intl.NumberFormat('es-ES', { maximumFractionDigits: 2 });
  let today = '';
  let shown = null;

  Chart.defaults.font.family = '"DejaVu Sans", "Liberation Sans", system-ui, sans-serif';
  Chart.defaults.maintainAspectRatio = false;
  Chart.defaults.animation = false;

  function hours(value) {
    if (value > 0 && value < 0.05)
      return 'menos de 0,1 h';
    return oneDecimal.format(value) + ' h';
  }

  function kwh(value) {
    if (value > 0 && value < 0.005)
      return 'menos de 0,01 kWh';
    return twoDecimals.format(value) + ' kWh';
  }

  // A chart below the fold is drawn when it comes near the view: the page
  // is ready sooner on a slow phone.
  const waiting = {};
  const nearView = 'IntersectionObserver' in window ? new IntersectionObserver(function (seen) {
    seen.forEach(function (entry) {
      const id = entry.target.id;
      if (entry.isIntersecting && waiting[id]) {
        const config = waiting[id];
        delete waiting[id];
        drawNow(id, config);
      }
    });
  }, { rootMargin: '200px' }) : null;

  function drawNow(id, config) {
    if (charts[id])
      charts[id].destroy();
    charts[id] = new Chart(document.getElementById(id), config);
  }

  function draw(id, config) {
    const canvas = document.getElementById(id);
    const box = canvas.getBoundingClientRect();
    if (!nearView || charts[id] || box.top < innerHeight + 200) {
      drawNow(id, config);
      return;
    }
    if (!waiting[id])
      nearView.observe(canvas);
    waiting[id] = config;
  }

  function shortDate(iso) {
    const parts = iso.split('-');
    return parts[2] + '/' + parts[1];
  }

  // "2026-03-29" moved by days, by the calendar (no time zone involved).
  function addDays(iso, days) {
    const parts = iso.split('-').map(Number);
    const date = new Date(Date.UTC(parts[0], parts[1] - 1, parts[2] + days));
    return date.toISOString().slice(0, 10);
  }

  // A room's spans joined where they touch, in the station's order.
  function joined(spans) {
    const out = [];
    spans.forEach(function (span) {
      const last = out.length ? out[out.length - 1] : null;
      if (last && last.codigo === span.codigo && span.desde - last.hasta < JoinHours) {
        last.hasta = Math.max(last.hasta, span.hasta);
        last.hastaHora = span.hastaHora;
        last.abierto = span.abierto;
      } else
        out.push(Object.assign({}, span));
    });
    return out;
  }

  function spanText(name, span) {
    const until = span.abierto ? 'ahora' : span.hastaHora;
    const brief = !span.abierto && span.hasta - span.desde < JoinHours ? ' (menos de un minuto)'
      : '';
    return name + ': ' + span.desdeHora + '–' + until + brief;
  }

  // A line across the day's chart at now, labelled, on today.
  const NowLine = {
    id: 'ahora',
    afterDatasetsDraw: function (chart, args, options) {
      if (typeof options.at !== 'number')
        return;
      const x = chart.scales.x.getPixelForValue(options.at);
      const area = chart.chartArea;
      const context = chart.ctx;
      context.save();
      context.strokeStyle = '#b3261e';
      context.lineWidth = 2;
      context.setLineDash([6, 3]);
      context.beginPath();
      context.moveTo(x, area.top);
      context.lineTo(x, area.bottom);
      context.stroke();
      context.fillStyle = '#b3261e';
      context.font = 'bold 12px ' + Chart.defaults.font.family;
      context.textAlign = x > area.right - 40 ? 'right' : 'left';
      context.fillText('ahora', x + (context.textAlign === 'left' ? 4 : -4), area.top + 12);
      context.restore();
    },
  };

  function timeline(figures) {
    const names = figures.cuartos.map(function (room) { return room.nombre; });
    const byCode = {};
    figures.cuartos.forEach(function (room, i) { byCode[room.codigo] = i; });
    const spans = joined(figures.tramos);
    draw('linea-dia', {
      type: 'bar',
      data: {
        labels: names,
        datasets: [{
          label: 'Encendida',
          data: spans.map(function (span) {
            return { x: [span.desde, span.hasta], y: names[byCode[span.codigo]] };
          }),
          backgroundColor: spans.map(function (span) { return Colours[byCode[span.codigo]]; }),
          borderSkipped: false,
          minBarLength: MinBarPixels,
          barPercentage: 0.8,
          categoryPercentage: 1,
        }],
      },
      options: {
        indexAxis: 'y',
        plugins: {
          legend: { display: false },
          ahora: { at: figures.ahora },
          tooltip: {
            callbacks: {
              label: function (context) {
                return spanText(names[byCode[spans[context.dataIndex].codigo]],
                  spans[context.dataIndex]);
              },
            },
          },
        },
        scales: {
          x: {
            type: 'linear', min: 0, max: figures.horasDelDia,
            ticks: {
              stepSize: 3,
              callback: function (value) { return figures.marcas[value] || ''; },
            },
          },
          y: { type: 'category', labels: names },
        },
      },
      plugins: [NowLine],
    });
    spanList.replaceChildren();
    spans.forEach(function (span) {
      const item = document.createElement('li');
      item.textContent = spanText(names[byCode[span.codigo]], span);
      item.dataset.codigo = span.codigo;
      spanList.appendChild(item);
    });
    if (!spans.length) {
      const item = document.createElement('li');
      item.textContent = 'Ninguna habitación estuvo encendida.';
      spanList.appendChild(item);
    }
    // The day's hours per room, in words.
    const perRoom = {};
    spans.forEach(function (span) {
      perRoom[span.codigo] = (perRoom[span.codigo] || 0) + span.hasta - span.desde;
    });
    const totals = figures.cuartos.filter(function (room) { return perRoom[room.codigo]; })
      .map(function (room) { return room.nombre + ' ' + hours(perRoom[room.codigo]); });
    dayTotal.textContent = totals.length ? 'Horas encendidas ese día: ' + totals.join(', ') + '.'
      : '';
  }

  // The days' table: one row a day (its date opens it), a column a room
  // that was lit, and the day's total.
  function table(id, figures, from, field, format) {
    const rooms = figures.cuartos.filter(function (room) {
      return room[field] && room[field].slice(from).some(function (v) { return v > 0; });
    });
    const tableElement = document.getElementById(id);
    const head = document.createElement('tr');
    ['Día'].concat(rooms.map(function (room) { return room.nombre; }), ['Total'])
      .forEach(function (text) {
        const cell = document.createElement('th');
        cell.scope = 'col';
        cell.textContent = text;
        head.appendChild(cell);
      });
    const rows = figures.dias.slice(from).map(function (day, i) {
      const row = document.createElement('tr');
      const dateCell = document.createElement('th');
      dateCell.scope = 'row';
      const open = document.createElement('button');
      open.type = 'button';
      open.className = 'enlace-dia';
      open.textContent = shortDate(day);
      open.setAttribute('aria-label', 'Ver el ' + shortDate(day));
      open.addEventListener('click', function () { choose(day); });
      dateCell.appendChild(open);
      row.appendChild(dateCell);
      let total = 0;
      rooms.forEach(function (room) {
        const value = room[field][from + i];
        total += value;
        const cell = document.createElement('td');
        cell.textContent = value ? format(value) : '—';
        row.appendChild(cell);
      });
      const cell = document.createElement('td');
      cell.textContent = format(total);
      row.appendChild(cell);
      return row;
    });
    const thead = document.createElement('thead');
    thead.appendChild(head);
    const tbody = document.createElement('tbody');
    rows.forEach(function (row) { tbody.appendChild(row); });
    tableElement.replaceChildren(thead, tbody);
  }

  function perDay(id, figures, days, field, unit, format) {
    const from = figures.dias.length - days;
    draw(id, {
      type: 'bar',
      data: {
        labels: figures.dias.slice(from).map(shortDate),
        datasets: figures.cuartos.filter(function (room) { return room[field]; })
          .map(function (room) {
            return {
              label: room.nombre,
              data: room[field].slice(from),
              backgroundColor: Colours[figures.cuartos.indexOf(room)],
            };
          }),
      },
      options: {
        // A day's bar opens that day above.
        onClick: function (event, elements, chart) {
          const hit = chart.getElementsAtEventForMode(event, 'index', { intersect: false }, true);
          if (hit.length)
            choose(figures.dias[from + hit[0].index]);
        },
        onHover: function (event, elements) {
          event.native.target.style.cursor = elements.length ? 'pointer' : 'default';
        },
        plugins: {
          legend: { position: 'bottom', labels: { boxWidth: 12 } },
          tooltip: {
            callbacks: {
              label: function (context) {
                return context.dataset.label + ': ' + format(context.parsed.y);
              },
            },
          },
        },
        scales: {
          x: { stacked: true },
          y: { stacked: true, beginAtZero: true, title: { display: true, text: unit } },
        },
      },
    });
    return from;
  }

  function sum(values) {
    return values.reduce(function (a, b) { return a + b; }, 0);
  }

  function show(figures) {
    shown = figures;
    notice.textContent = '';
    today = figures.hoy || today;
    dayInput.max = today;
    csv.href = '/historial.csv?desde=' + figures.desde + '&hasta=' + figures.hasta;
    csv.setAttribute('download', 'historial-' + figures.dia + '.csv');
    timeline(figures);
    table('tabla-semana', figures, perDay('horas-semana', figures, 7, 'horas', 'h', hours),
      'horas', hours);
    const monthFrom = perDay('horas-mes', figures, 30, 'horas', 'h', hours);
    table('tabla-mes', figures, monthFrom, 'horas', hours);
    const monthHours = figures.cuartos.map(function (room) {
      return { nombre: room.nombre, total: sum(room.horas.slice(monthFrom)) };
    }).filter(function (room) { return room.total > 0; });
    document.getElementById('total-mes').textContent = monthHours.length
      ? 'En 30 días: ' + monthHours.map(function (room) {
        return room.nombre + ' ' + hours(room.total);
      }).join(', ') + '.' : 'Ninguna habitación estuvo encendida en 30 días.';
    const energy = figures.cuartos.some(function (room) { return room.kwh; });
    document.getElementById('sin-vatios').hidden = energy;
    document.getElementById('grafico-energia').hidden = !energy;
    const energyTotal = document.getElementById('total-energia');
    energyTotal.textContent = '';
    if (energy) {
      const from = perDay('kwh-mes', figures, 30, 'kwh', 'kWh', kwh);
      const perDayTotal = figures.dias.slice(from).map(function (day, i) {
        return sum(figures.cuartos.map(function (room) {
          return room.kwh ? room.kwh[from + i] : 0;
        }));
      });
      energyTotal.textContent = 'Total de los 30 días: ' + kwh(sum(perDayTotal))
        + '; hoy: ' + kwh(perDayTotal[perDayTotal.length - 1]) + '.';
    }
    document.body.dataset.mostrado = figures.dia;
  }

  // A day chosen: refused before asking if it has not come yet.
  function choose(day) {
    dayError.textContent = '';
    dayInput.removeAttribute('aria-invalid');
    if (today && day > today) {
      dayError.textContent = 'El ' + shortDate(day) + ' todavía no ha llegado: elija hoy o un día '
        + 'anterior.';
      dayInput.setAttribute('aria-invalid', 'true');
      dayInput.focus();
      return;
    }
    dayInput.value = day;
    load();
  }

  function load() {
    const day = dayInput.value;
    fetch('/historial/datos' + (day ? '?dia=' + encodeURIComponent(day) : ''),
      { cache: 'no-store', credentials: 'same-origin' }).then(sesion.read).then(function (figures) {
      if (!dayInput.value)
        dayInput.value = figures.dia;
      show(figures);
    }).catch(function (error) {
      if (error.message !== sesion.SignedOut)
        notice.textContent = error.message.trim() || 'No se pudo leer el historial';
    });
  }

  function moveBy(days) {
    const from = dayInput.value || (shown && shown.dia) || today;
    if (from)
      choose(addDays(from, days));
  }

  dayInput.addEventListener('change', function () {
    if (dayInput.value)
      choose(dayInput.value);
  });
  document.getElementById('anterior').addEventListener('click', function () { moveBy(-1); });
  document.getElementById('siguiente').addEventListener('click', function () { moveBy(1); });
  document.getElementById('hoy').addEventListener('click', function () {
    if (today)
      choose(today);
  });
  document.getElementById('ayer').addEventListener('click', function () {
    if (today)
      choose(addDays(today, -1));
  });
  load();
})();
