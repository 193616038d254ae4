#!/usr/bin/python3
"""The page's "Horarios" view in a real browser: headless Chromium against
the real `lumstation --headless` with a store and the house's place
(Madrid), in TZ=Europe/Madrid.

    browser_horarios.py --station build/station/lumstation --out DIR

It signs in and follows the house page's "Horarios" link, then:
- adds "jardín al anochecer" and sees its next run, the same as
  `lumstation --schedule list` prints from the store; the log names the user;
- is told which field is wrong for a bad time, and nothing is saved;
- edits the entry, switches it off, sees "apagar a las 23:30" added from
  the command line while the station runs, and switches the first on again;
- switches the away mode on for two rooms and off again;
- deletes both entries;
- and, by hand, finds a change refused without a session, from another
  site, as another type or too large.
Screenshots at 390 x 844 and 1280 x 1100 go to DIR.

Exit status 77 (skipped) when Chromium, chromedriver or Selenium are
missing, unless CI=true: then that is a failure.
"""
import argparse
import datetime
import http.client
import os
import re
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser_web as web  # noqa: E402  (the same rig: Chromium, station, cable)
from browser_web import By, check, wait_for  # noqa: E402

DUSK = 'jardín al anochecer'
NIGHT = 'apagar a las 23:30'


def request(port, method, path, body=b'', headers=None):
    connection = http.client.HTTPConnection('127.0.0.1', port, timeout=5)
    connection.request(method, path, body, headers or {})
    reply = connection.getresponse()
    answer = reply.status, reply.getheader('Location'), reply.read().decode('utf-8')
    connection.close()
    return answer


def listed(station, settings):
    """`lumstation --schedule list` as rows of fields, by name."""
    printed = subprocess.run([station, '--settings', settings, '--schedule', 'list'],
                             capture_output=True, timeout=30, check=True,
                             env=dict(os.environ, LC_ALL='C.UTF-8')).stdout.decode('utf-8')
    rows = [line.split('\t') for line in printed.splitlines()[1:]]
    return {row[0]: row for row in rows}


WEEKDAYS = ['lun', 'mar', 'mié', 'jue', 'vie', 'sáb', 'dom']
MONTHS = ['ene', 'feb', 'mar', 'abr', 'may', 'jun', 'jul', 'ago', 'sep', 'oct', 'nov', 'dic']


def entries(driver):
    """What the list shows: name -> (description, next run), in order."""
    shown = {}
    for item in driver.find_elements(By.CSS_SELECTOR, '#lista li'):
        shown[item.find_element(By.CLASS_NAME, 'nombre').text] = (
            item.find_element(By.CLASS_NAME, 'que').text,
            item.find_element(By.CLASS_NAME, 'proxima').text)
    return shown


def in_words(when):
    """'2026-12-14 23:30' (the station's zone, the test's TZ) as the page
    says it from today: 'hoy 23:30', 'mañana 00:30', 'sáb 19, 08:18'."""
    at = time.strptime(when, '%Y-%m-%d %H:%M')
    days = (datetime.date(at.tm_year, at.tm_mon, at.tm_mday) - datetime.date.today()).days
    clock = time.strftime('%H:%M', at)
    if days == 0:
        return f'hoy {clock}'
    if days == 1:
        return f'mañana {clock}'
    if days < 7:
        return f'{WEEKDAYS[at.tm_wday]} {at.tm_mday}, {clock}'
    return f'{WEEKDAYS[at.tm_wday]} {at.tm_mday} {MONTHS[at.tm_mon - 1]}, {clock}'


def set_value(driver, field, value):
    if field.tag_name == 'select':
        driver.execute_script('arguments[0].value = arguments[1];'
                              'arguments[0].dispatchEvent(new Event("change"))', field, value)
    else:
        field.clear()
        field.send_keys(value)


def fill(driver, **fields):
    """The form's fields; cuando as the station writes it ('23:30',
    'anochecer+30') through the moment, hour and offset fields; dias by the
    weekday toggles."""
    for name, value in fields.items():
        if name == 'cuando':
            sun = re.fullmatch(r'(amanecer|anochecer)([+-]\d+)?', value)
            set_value(driver, driver.find_element(By.ID, 'momento'), sun[1] if sun else 'hora')
            if sun:
                set_value(driver, driver.find_element(By.ID, 'desfase'),
                          str(int(sun[2] or '0')))
            else:
                set_value(driver, driver.find_element(By.ID, 'hora'), value)
        elif name == 'dias':
            wanted = {'todos': {'lu', 'ma', 'mi', 'ju', 'vi', 'sa', 'do'}}.get(
                value, set(value.split(',')))
            for box in driver.find_elements(By.CSS_SELECTOR, '#dias-semana input'):
                if box.is_selected() != (box.get_attribute('value') in wanted):
                    box.click()
        else:
            set_value(driver, driver.find_element(By.ID, name), value)


def active(driver):
    """The focused element: its id, class and entry."""
    return driver.execute_script(
        'const e = document.activeElement; const li = e.closest("li");'
        'return [e.id, e.className, li ? li.dataset.nombre : null];')


def in_view(driver, element):
    return driver.execute_script(
        'const r = arguments[0].getBoundingClientRect();'
        'return r.top >= 0 && r.bottom <= innerHeight && r.height > 0;', element)


LAYOUT_SHIFT = '''
const done = arguments[arguments.length - 1];
let total = 0;
new PerformanceObserver(function (list) {
  list.getEntries().forEach(function (e) { if (!e.hadRecentInput) total += e.value; });
}).observe({type: 'layout-shift', buffered: true});
setTimeout(function () { done(total); }, 1500);
'''


def run(arguments, home):
    store = os.path.join(home, 'casa.sqlite')
    settings = web.settings_file(arguments, home, 'station.ini',
                                 f'[house]\nstore={store}\nlatitude=40.4168\n'
                                 'longitude=-3.7038\n')
    cable = web.Cable()
    web_port, tcp_port = web.free_port(), web.free_port()
    site = f'http://127.0.0.1:{web_port}'
    station = web.Station(arguments.station, home, settings, cable, web_port, tcp_port)
    driver = None
    try:
        station.said(f'[web] página en el puerto {web_port} (http)')
        check(request(web_port, 'GET', '/horarios')[:2] == (303, '/'),
              'sin sesión: la vista lleva a entrar')
        check(request(web_port, 'GET', '/horarios/datos')[0] == 401,
              'sin sesión: los horarios no se dan')
        form = {'Content-Type': 'application/x-www-form-urlencoded'}
        check(request(web_port, 'POST', '/horarios/borrar', b'nombre=x', form)[0] == 401,
              'sin sesión: nada se cambia')

        driver = web.browser(home)
        driver.get(site + '/')
        web.sign_in(driver, 'tobiel', web.PASSWORD)
        wait_for(lambda: driver.find_elements(By.ID, 'horarios'), 5, 'no se entró')
        driver.find_element(By.ID, 'horarios').click()
        wait_for(lambda: driver.find_elements(By.CSS_SELECTOR, '#orden option'), 10,
                 'la vista no cargó los horarios')
        check(driver.find_element(By.ID, 'vacio').is_displayed(), 'sin horarios, se dice')

        # A dusk entry: its next run is the one the store's reader computes.
        fill(driver, nombre=DUSK, cuando='anochecer', dias='todos', orden='j')
        driver.find_element(By.ID, 'guardar').click()
        wait_for(lambda: DUSK in entries(driver), 5, 'el horario no aparece en la lista')
        station.said(f"[web tobiel] horario '{DUSK}' añadido")
        next_run = listed(arguments.station, settings)[DUSK][6]
        check(re.fullmatch(r'\d{4}-\d\d-\d\d \d\d:\d\d', next_run),
              f'--schedule list da una próxima vez: {next_run}')
        check(entries(driver)[DUSK] == ('anochecer · todos los días · Encender Jardin',
                                        'Próxima vez: ' + in_words(next_run)),
              f'la lista dice la próxima vez de --schedule list en palabras: {entries(driver)}')
        check(driver.find_element(By.ID, 'hecho').text == f'Horario «{DUSK}» añadido',
              'se dice que se añadió, junto al botón')
        check(active(driver)[0] == 'guardar', f'el foco sigue en «Añadir»: {active(driver)}')
        item = driver.find_element(By.CSS_SELECTOR, f'#lista li[data-nombre="{DUSK}"]')
        switch = item.find_element(By.CLASS_NAME, 'interruptor-horario')
        check(switch.is_displayed() and switch.text == 'Activo'
              and item.find_element(By.CLASS_NAME, 'activo').accessible_name == 'Activo',
              'cada horario tiene su casilla con la etiqueta visible «Activo»')

        # Today's sun, and the time a sun entry would run today.
        sun = driver.find_element(By.ID, 'sol-hoy').text
        times = re.fullmatch(r'Hoy amanece a las (\d\d:\d\d) y anochece a las (\d\d:\d\d)\.', sun)
        check(times, f'el amanecer y el anochecer de hoy: {sun}')
        fill(driver, cuando='anochecer-45')
        dusk = datetime.datetime.strptime(times[2], '%H:%M') - datetime.timedelta(minutes=45)
        check(driver.find_element(By.ID, 'vista-previa').text
              == f'Hoy sería a las {dusk:%H:%M} (anochecer a las {times[2]})',
              'la vista previa da la hora del anochecer menos 45 minutos')

        # A bad time: the field is named, nothing is saved.
        fill(driver, nombre='mal', cuando='25:00')
        driver.execute_script('window.scrollTo(0, 0)')
        driver.find_element(By.ID, 'guardar').click()
        said = wait_for(lambda: driver.find_element(By.ID, 'error-cuando').text, 5,
                        'no se dijo qué campo está mal')
        check('cuándo' in said and '25:00' in said, f'junto al campo, lo nombra y cita: {said}')
        check(active(driver)[0] == 'hora'
              and driver.find_element(By.ID, 'hora').get_attribute('aria-invalid') == 'true',
              'el foco pasa a la hora, marcada aria-invalid')
        check(in_view(driver, driver.find_element(By.ID, 'error-cuando')),
              'el aviso está a la vista en el teléfono')
        check(driver.find_element(By.ID, 'aviso').text == '', 'nada arriba de la página')
        web.accessible(driver, 'los horarios, con un campo mal')
        # None of the days: refused here, by the days.
        fill(driver, cuando='23:00', dias='')
        driver.find_element(By.ID, 'guardar').click()
        check('ninguno' in driver.find_element(By.ID, 'error-dias').text
              and active(driver)[1] == '' and driver.find_element(By.ID, 'dias-semana')
              .get_attribute('aria-invalid') == 'true', 'sin días: se dice junto a los días')
        fill(driver, dias='todos')
        check('mal' not in listed(arguments.station, settings), 'nada se guardó')
        check(station.count("horario 'mal'") == 0, 'nada se registró')

        # Edited: half an hour after dusk, then switched off.
        item = driver.find_element(By.CSS_SELECTOR, f'#lista li[data-nombre="{DUSK}"]')
        item.find_element(By.CLASS_NAME, 'editar').click()
        check(driver.find_element(By.ID, 'titulo-formulario').text == f'Cambiar «{DUSK}»',
              'el formulario dice qué se cambia')
        check(driver.find_element(By.ID, 'momento').get_attribute('value') == 'anochecer'
              and driver.find_element(By.ID, 'desfase').get_attribute('value') == '0'
              and len(driver.find_elements(By.CSS_SELECTOR, '#dias-semana input:checked')) == 7,
              'el formulario trae el horario: al anochecer, todos los días')
        fill(driver, cuando='anochecer+30')
        driver.find_element(By.ID, 'guardar').click()
        wait_for(lambda: entries(driver).get(DUSK, ('',))[0].startswith('anochecer+30'), 5,
                 'el cambio no se ve')
        check(active(driver)[1:] == ['editar', DUSK],
              f'tras guardar, el foco vuelve a «Editar» de ese horario: {active(driver)}')
        station.said(f"[web tobiel] horario '{DUSK}' cambiado")
        check(listed(arguments.station, settings)[DUSK][1] == 'anochecer+30',
              'el cambio está en el almacén')
        item = driver.find_element(By.CSS_SELECTOR, f'#lista li[data-nombre="{DUSK}"]')
        item.find_element(By.CLASS_NAME, 'activo').click()
        station.said(f"[web tobiel] horario '{DUSK}' desactivado")
        wait_for(lambda: entries(driver)[DUSK][1] == 'Próxima vez: —', 5,
                 'desactivado, no tiene próxima vez')
        wait_for(lambda: active(driver)[1:] == ['activo', DUSK], 2,
                 'tras cambiarla, el foco sigue en la casilla')
        # A second Space switches it back, and the page does not scroll.
        scrolled = driver.execute_script('return scrollY')
        driver.switch_to.active_element.send_keys(' ')
        station.said(f"[web tobiel] horario '{DUSK}' activado")
        wait_for(lambda: entries(driver)[DUSK][1] != 'Próxima vez: —', 5,
                 'el segundo espacio no lo activó')
        check(driver.execute_script('return scrollY') == scrolled
              and active(driver)[1:] == ['activo', DUSK], 'con el teclado, ida y vuelta')
        driver.switch_to.active_element.send_keys(' ')
        station.said(f"[web tobiel] horario '{DUSK}' desactivado")
        wait_for(lambda: entries(driver)[DUSK][1] == 'Próxima vez: —', 5,
                 'desactivado otra vez')

        # One from the command line, while the page is open.
        subprocess.run([arguments.station, '--settings', settings, '--schedule', 'add',
                        '--name', NIGHT, '--when', '23:30', '--command', 'apagar'],
                       check=True, timeout=30, capture_output=True,
                       env=dict(os.environ, LC_ALL='C.UTF-8'))
        station.said(f"[almacén] horario '{NIGHT}' añadido")
        driver.refresh()
        wait_for(lambda: NIGHT in entries(driver), 10, 'el de la línea de órdenes no se ve')
        check(entries(driver)[NIGHT] == (
            '23:30 · todos los días · Apagado General',
            'Próxima vez: ' + in_words(listed(arguments.station, settings)[NIGHT][6])),
            f'su próxima vez: {entries(driver)[NIGHT]}')
        check(driver.execute_async_script(LAYOUT_SHIFT) < 0.1,
              'la lista llega con la página: nada se mueve al cargar (CLS < 0,1)')

        item = driver.find_element(By.CSS_SELECTOR, f'#lista li[data-nombre="{DUSK}"]')
        item.find_element(By.CLASS_NAME, 'activo').click()
        station.said(f"[web tobiel] horario '{DUSK}' activado")
        wait_for(lambda: entries(driver)[DUSK][1]
                 == 'Próxima vez: ' + in_words(listed(arguments.station, settings)[DUSK][6]), 5,
                 'activado de nuevo, vuelve su próxima vez')
        runs = listed(arguments.station, settings)
        order = sorted(runs, key=lambda name: runs[name][6])
        check(list(entries(driver)) == order, f'por próxima vez: {list(entries(driver))}')

        # The away mode, for two rooms.
        for box in driver.find_elements(By.CSS_SELECTOR, '#cuartos-ausente input'):
            if box.is_selected() != (box.get_attribute('value') in ('c1', 's')):
                box.click()
        driver.find_element(By.ID, 'ausente').click()
        station.said('[web tobiel] modo ausente: activar')
        station.said('[Modo ausente activado para ')
        wait_for(lambda: driver.find_element(By.ID, 'ausente').get_attribute('aria-pressed')
                 == 'true', 5, 'el interruptor no quedó encendido')
        check(driver.find_element(By.ID, 'estado-ausente').text
              == 'Activado para Cuarto1, Sala.', 'dice para qué habitaciones')
        check(all(not box.is_enabled() for box in
                  driver.find_elements(By.CSS_SELECTOR, '#cuartos-ausente input')),
              'mientras está activado, las habitaciones no se cambian')
        web.accessible(driver, 'los horarios, con el modo ausente activado')

        # The house says it at a glance: the away mode and the next runs.
        driver.get(site + '/')
        wait_for(lambda: driver.find_element(By.ID, 'estado-ausente').text
                 == 'Modo ausente: Cuarto1, Sala', 5, 'la casa no dijo el modo ausente')
        nexts = [in_words(runs[name][6]) + ' ' + what for name, what in
                 sorted(((DUSK, 'Encender Jardin'), (NIGHT, 'Apagado General')),
                        key=lambda pair: runs[pair[0]][6])]
        wait_for(lambda: [li.text for li in driver.find_elements(By.CSS_SELECTOR, '#proximos li')]
                 == nexts, 5, f'la casa no dijo lo próximo: {nexts}')
        check(True, f'la casa dice lo próximo: {nexts}')
        driver.find_element(By.ID, 'horarios').click()
        wait_for(lambda: entries(driver), 5, 'de vuelta a los horarios')
        web.viewport(driver, 1280, 1100, False)
        driver.execute_script('window.scrollTo(0, 0)')
        time.sleep(0.3)
        driver.save_screenshot(os.path.join(arguments.out, 'horarios-1280.png'))
        check(driver.execute_script('return document.documentElement.scrollWidth') <= 1280,
              'sin desplazamiento lateral en el escritorio')
        web.viewport(driver, 390, 844, True)
        driver.execute_script('window.scrollTo(0, 0)')
        time.sleep(0.3)
        driver.save_screenshot(os.path.join(arguments.out, 'horarios-390.png'))
        check(driver.execute_script('return document.documentElement.scrollWidth') <= 390,
              'sin desplazamiento lateral a 390 px')
        driver.find_element(By.ID, 'ausente').click()
        station.said('[Modo ausente desactivado')
        wait_for(lambda: driver.find_element(By.ID, 'ausente').get_attribute('aria-pressed')
                 == 'false', 5, 'el interruptor no quedó apagado')

        # Changes from elsewhere, with the session's cookie.
        cookie = driver.get_cookie('lum_sesion')
        signed = dict(form, Cookie=f"lum_sesion={cookie['value']}")
        body = urllib.parse.urlencode({'nombre': NIGHT}).encode()
        refusals = [
            ('de otra página', dict(signed, Origin='http://otra.example'), body, 403),
            ('de otro sitio', dict(signed, **{'Sec-Fetch-Site': 'cross-site'}), body, 403),
            ('otro tipo', dict(signed, **{'Content-Type': 'text/plain'}), body, 415),
            ('demasiado grande', signed, b'nombre=' + b'x' * 5000, 413),
            ('campo desconocido', signed, b'nombre=x&y=1', 400),
        ]
        for what, headers, payload, status in refusals:
            got = request(web_port, 'POST', '/horarios/borrar', payload, headers)[0]
            check(got == status, f'{what}: {status}, no {got}')
        check(request(web_port, 'GET', '/horarios/borrar', b'', signed)[0] == 405,
              'borrar pide POST')
        check(NIGHT in listed(arguments.station, settings), 'nada de eso borró')

        # Both deleted from the page.
        for name in (DUSK, NIGHT):
            item = driver.find_element(By.CSS_SELECTOR, f'#lista li[data-nombre="{name}"]')
            item.find_element(By.CLASS_NAME, 'borrar').click()
            driver.switch_to.alert.accept()
            station.said(f"[web tobiel] horario '{name}' borrado")
            wait_for(lambda: name not in entries(driver), 5, f'{name} sigue en la lista')
            left = list(entries(driver))
            focus = ['', 'editar', left[0]] if left else ['nombre', '', None]
            check(driver.find_element(By.ID, 'hecho-lista').text == f'Horario «{name}» borrado'
                  and active(driver) == focus,
                  f'borrado: se dice en la lista, y el foco pasa a {focus}')
        wait_for(lambda: not entries(driver), 5, 'la lista no quedó vacía')
        check(listed(arguments.station, settings) == {}, 'el almacén no tiene horarios')
    finally:
        if driver:
            driver.quit()
        station.stop()
        cable.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--station', required=True)
    parser.add_argument('--out', required=True)
    web.add_axe_argument(parser)
    arguments = parser.parse_args()
    web.use_axe(arguments.axe)
    os.makedirs(arguments.out, exist_ok=True)
    os.environ['TZ'] = 'Europe/Madrid'
    time.tzset()
    return web.run_in_home('lum-horarios-', lambda home: run(arguments, home))


if __name__ == '__main__':
    sys.exit(main())
