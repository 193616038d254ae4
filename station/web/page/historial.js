// The history's view: the chosen day's timeline of each room and the hours
// (and kWh) per room and day, drawn with Chart.js from the station's
// figures (/historial/datos). Times and day lengths come from the station,
// in its own time zone, whatever the browser's.
'use strict';

(function () {
  // One colour a room, in the order of the station's rooms.
  const Colours = ['#1f77b4', '#ff7f0e', '#2ca02c', '#d62728', '#9467bd', '#8c564b', '#e377c2',
    '#7f7f7f', '#bcbd22', '#17becf'];
  const dayInput = document.getElementById('dia');
  const notice = document.getElementById('aviso');
  const csv = document.getElementById('csv');
  const spanList = document.getElementById('tramos');
  const charts = {};

  Chart.defaults.font.family = '"DejaVu Sans", "Liberation Sans", system-ui, sans-serif';
  Chart.defaults.maintainAspectRatio = false;
  Chart.defaults.animation = false;

  function draw(id, config) {
    if (charts[id])
      charts[id].destroy();
    charts[id] = new Chart(document.getElementById(id), config);
  }

  function shortDate(iso) {
    const parts = iso.split('-');
    return parts[2] + '/' + parts[1];
  }

  function timeline(figures) {
    const names = figures.cuartos.map(function (room) { return room.nombre; });
    const byCode = {};
    figures.cuartos.forEach(function (room, i) { byCode[room.codigo] = i; });
    const data = figures.tramos.map(function (span) {
      return { x: [span.desde, span.hasta], y: names[byCode[span.codigo]] };
    });
    draw('linea-dia', {
      type: 'bar',
      data: {
        labels: names,
        datasets: [{
          label: 'Encendida',
          data: data,
          backgroundColor: figures.tramos.map(function (span) {
            return Colours[byCode[span.codigo]];
          }),
          borderSkipped: false,
          barPercentage: 0.8,
          categoryPercentage: 1,
        }],
      },
      options: {
        indexAxis: 'y',
        plugins: {
          legend: { display: false },
          tooltip: {
            callbacks: {
              label: function (context) {
                const span = figures.tramos[context.dataIndex];
                return span.desdeHora + '–' + span.hastaHora;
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
    });
    spanList.replaceChildren();
    figures.tramos.forEach(function (span) {
      const item = document.createElement('li');
      item.textContent = names[byCode[span.codigo]] + ': ' + span.desdeHora + '–' + span.hastaHora;
      item.dataset.codigo = span.codigo;
      spanList.appendChild(item);
    });
    if (!figures.tramos.length) {
      const item = document.createElement('li');
      item.textContent = 'Ninguna habitación estuvo encendida.';
      spanList.appendChild(item);
    }
  }

  function perDay(id, figures, days, field, unit) {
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
        plugins: {
          legend: { position: 'bottom', labels: { boxWidth: 12 } },
          tooltip: {
            callbacks: {
              label: function (context) {
                return context.dataset.label + ': ' + context.parsed.y + ' ' + unit;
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
  }

  function show(figures) {
    notice.textContent = '';
    csv.href = '/historial.csv?desde=' + figures.desde + '&hasta=' + figures.hasta;
    csv.setAttribute('download', 'historial-' + figures.dia + '.csv');
    timeline(figures);
    perDay('horas-semana', figures, 7, 'horas', 'h');
    perDay('horas-mes', figures, 30, 'horas', 'h');
    const energy = figures.cuartos.some(function (room) { return room.kwh; });
    document.getElementById('energia').hidden = !energy;
    if (energy)
      perDay('kwh-mes', figures, 30, 'kwh', 'kWh');
    document.body.dataset.mostrado = figures.dia;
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

  dayInput.addEventListener('change', load);
  load();
})();
