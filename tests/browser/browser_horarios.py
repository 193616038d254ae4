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


def entries(driver):
    """What the list shows: name -> (description, next run), in order."""
    shown = {}
    for item in driver.find_elements(By.CSS_SELECTOR, '#lista li'):
        shown[item.find_element(By.CLASS_NAME, 'nombre').text] = (
            item.find_element(By.CLASS_NAME, 'que').text,
            item.find_element(By.CLASS_NAME, 'proxima').text)
    return shown


def fill(driver, **fields):
    for name, value in fields.items():
        field = driver.find_element(By.ID, name)
        if field.tag_name == 'select':
            driver.execute_script('arguments[0].value = arguments[1]', field, value)
        else:
            field.clear()
            field.send_keys(value)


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
        check(entries(driver)[DUSK] == ('anochecer · todos · Encender Jardin',
                                        'Próxima vez: ' + next_run),
              f'la lista muestra la próxima vez de --schedule list: {entries(driver)}')
        check(driver.find_element(By.ID, 'hecho').text == f'Horario «{DUSK}» añadido',
              'se dice que se añadió')

        # A bad time: the field is named, nothing is saved.
        fill(driver, nombre='mal', cuando='25:00')
        driver.find_element(By.ID, 'guardar').click()
        wait_for(lambda: 'cuándo' in driver.find_element(By.ID, 'aviso').text, 5,
                 'no se dijo qué campo está mal')
        check('25:00' in driver.find_element(By.ID, 'aviso').text, 'el aviso cita el valor')
        check('mal' not in listed(arguments.station, settings), 'nada se guardó')
        check(station.count("horario 'mal'") == 0, 'nada se registró')

        # Edited: half an hour after dusk, then switched off.
        item = driver.find_element(By.CSS_SELECTOR, f'#lista li[data-nombre="{DUSK}"]')
        item.find_element(By.CLASS_NAME, 'editar').click()
        check(driver.find_element(By.ID, 'titulo-formulario').text == f'Cambiar «{DUSK}»',
              'el formulario dice qué se cambia')
        check(driver.find_element(By.ID, 'cuando').get_attribute('value') == 'anochecer',
              'el formulario trae el horario')
        fill(driver, cuando='anochecer+30')
        driver.find_element(By.ID, 'guardar').click()
        wait_for(lambda: entries(driver).get(DUSK, ('',))[0].startswith('anochecer+30'), 5,
                 'el cambio no se ve')
        station.said(f"[web tobiel] horario '{DUSK}' cambiado")
        check(listed(arguments.station, settings)[DUSK][1] == 'anochecer+30',
              'el cambio está en el almacén')
        item = driver.find_element(By.CSS_SELECTOR, f'#lista li[data-nombre="{DUSK}"]')
        item.find_element(By.CLASS_NAME, 'activo').click()
        station.said(f"[web tobiel] horario '{DUSK}' desactivado")
        wait_for(lambda: entries(driver)[DUSK][1] == 'Próxima vez: —', 5,
                 'desactivado, no tiene próxima vez')

        # One from the command line, while the page is open.
        subprocess.run([arguments.station, '--settings', settings, '--schedule', 'add',
                        '--name', NIGHT, '--when', '23:30', '--command', 'apagar'],
                       check=True, timeout=30, capture_output=True,
                       env=dict(os.environ, LC_ALL='C.UTF-8'))
        station.said(f"[almacén] horario '{NIGHT}' añadido")
        driver.refresh()
        wait_for(lambda: NIGHT in entries(driver), 10, 'el de la línea de órdenes no se ve')
        check(entries(driver)[NIGHT] == (
            '23:30 · todos · Apagado General',
            'Próxima vez: ' + listed(arguments.station, settings)[NIGHT][6]),
            f'su próxima vez: {entries(driver)[NIGHT]}')

        item = driver.find_element(By.CSS_SELECTOR, f'#lista li[data-nombre="{DUSK}"]')
        item.find_element(By.CLASS_NAME, 'activo').click()
        station.said(f"[web tobiel] horario '{DUSK}' activado")
        wait_for(lambda: entries(driver)[DUSK][1]
                 == 'Próxima vez: ' + listed(arguments.station, settings)[DUSK][6], 5,
                 'activado de nuevo, vuelve su próxima vez')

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
    arguments = parser.parse_args()
    os.makedirs(arguments.out, exist_ok=True)
    os.environ['TZ'] = 'Europe/Madrid'
    time.tzset()
    return web.run_in_home('lum-horarios-', lambda home: run(arguments, home))


if __name__ == '__main__':
    sys.exit(main())
