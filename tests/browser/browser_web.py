#!/usr/bin/python3
"""The web remote in a real browser: Debian's headless Chromium, driven by
chromedriver through Selenium, against the real `lumstation --headless` on
loopback, its serial line one end of a pseudo-terminal pair that the test
reads, and a raw TCP client.

    browser_web.py --station build/station/lumstation --out DIR

It signs in (a factory password is refused, a changed one accepted), taps
Cuarto1 and "Apagado General" and reads the serial line, sees the client's
"s" light Sala on the page within a second, tries WebSockets without the
cookie and from another origin, signs out, watches the page lose and find
the station again, and locks its address with five wrong passwords; then,
over HTTPS with a self-signed certificate, signs in and taps Garage; then
takes the serial line's far end away under an open page (the line down
within a second, the plan greyed, a tap answered with why it did not go,
the history and the schedules saying so too) and brings it back.
Screenshots at 390 x 844 (the house, the sign-in form, the station lost,
the line down) and 1280 x 800 go to DIR.

Exit status 77 (skipped) when Chromium, chromedriver or Selenium are
missing, unless CI=true: then that is a failure.
"""
import argparse
import base64
import http.client
import os
import pty
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tty
import urllib.parse

SKIPPED = 77
FACTORY = {'osvan': 'polvatin'}
PASSWORD = 'casa verde 7'
CAPTIONS = ['Patio', 'Cuarto2', 'Cuarto3', 'Baño', 'Cocina', 'Pasillo', 'Cuarto1', 'Sala',
            'Garage', 'Jardin']
YELLOW = (255, 255, 0)
WHITE = (255, 255, 255)


def missing(what):
    if os.environ.get('CI') == 'true':
        print(f'FAIL: falta {what}', flush=True)
        sys.exit(1)
    print(f'SKIP: falta {what}', flush=True)
    sys.exit(SKIPPED)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.common.exceptions import (NoSuchElementException,
                                            StaleElementReferenceException, WebDriverException)
except ImportError:
    missing('python3-selenium')


def check(condition, what):
    if not condition:
        raise AssertionError(what)
    print(f'  ok: {what}', flush=True)


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            value = condition()
        except (NoSuchElementException, StaleElementReferenceException):
            value = None  # the page is being replaced
        except WebDriverException as error:
            # Chromium's word for a node read while its page is replaced.
            if 'does not belong to the document' not in str(error):
                raise
            value = None
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError(f'{what}: nada en {timeout} s')


def free_port():
    with socket.socket() as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


class Cable:
    """A pseudo-terminal pair: the station opens the slave, the test reads
    the master."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        tty.setraw(self.master)
        self.name = os.ttyname(self.slave)

    def carried(self, expected, timeout=2.0):
        """What the line carried: expected's length, then anything that
        follows within a quarter of a second."""
        got = b''
        deadline = time.monotonic() + timeout
        while len(got) < len(expected) and time.monotonic() < deadline:
            if select.select([self.master], [], [], 0.05)[0]:
                got += os.read(self.master, 1024)
        while select.select([self.master], [], [], 0.25)[0]:
            got += os.read(self.master, 1024)
        return got

    def close(self):
        os.close(self.master)
        os.close(self.slave)


class Station:
    """The real lumstation --headless, its standard error kept."""

    def __init__(self, program, home, settings, cable, web_port, tcp_port, device=None):
        env = {k: v for k, v in os.environ.items()
               if k not in ('DISPLAY', 'WAYLAND_DISPLAY', 'QT_QPA_PLATFORM')}
        env.update(XDG_DATA_HOME=os.path.join(home, 'data'),
                   XDG_CONFIG_HOME=os.path.join(home, 'config'), LC_ALL='C.UTF-8',
                   QT_LOGGING_RULES='qt.httpserver.warning=false')
        self.lines = []
        self.process = subprocess.Popen(
            [program, '--headless', '--settings', settings, '--web-port', str(web_port),
             '--port', str(tcp_port), '--serial-port', device or cable.name],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stderr:
            self.lines.append(line.decode('utf-8', 'replace').rstrip('\n'))

    def said(self, part, timeout=5.0):
        return wait_for(lambda: any(part in line for line in self.lines), timeout,
                        f'la estación no dijo «{part}»')

    def count(self, part):
        return sum(part in line for line in self.lines)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(3)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.reader.join(3)


def handshake(port, headers):
    """A WebSocket opening request by hand: the status line of the answer."""
    key = base64.b64encode(os.urandom(16)).decode()
    request = (f'GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: Upgrade\r\n'
               f'Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: {key}\r\n')
    request += ''.join(f'{name}: {value}\r\n' for name, value in headers.items()) + '\r\n'
    with socket.create_connection(('127.0.0.1', port), timeout=5) as connection:
        connection.sendall(request.encode())
        answer = b''
        while b'\r\n' not in answer:
            chunk = connection.recv(4096)
            if not chunk:
                break
            answer += chunk
    return answer.split(b'\r\n')[0].decode(errors='replace')


def post_sign_in(port, user, password, source='127.0.0.1'):
    connection = http.client.HTTPConnection('127.0.0.1', port, timeout=5,
                                            source_address=(source, 0))
    body = urllib.parse.urlencode({'usuario': user, 'contrasena': password})
    connection.request('POST', '/entrar', body=body, headers={
        'Content-Type': 'application/x-www-form-urlencoded',
        'Origin': f'http://127.0.0.1:{port}'})
    status = connection.getresponse().status
    connection.close()
    return status


def colour(element):
    """The background as (r, g, b): 'rgb(...)' or an opaque 'rgba(...)'."""
    value = element.value_of_css_property('background-color')
    parts = [p.strip() for p in value[value.index('(') + 1:value.index(')')].split(',')]
    if len(parts) == 4 and float(parts[3]) != 1:
        return value
    return tuple(int(p) for p in parts[:3])


def viewport(driver, width, height, mobile):
    driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
        'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': mobile})


def browser(home, *flags):
    """Headless Chromium at phone size, with a profile of its own."""
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which('chromium')
    for flag in ('--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run',
                 '--disable-background-networking', '--disable-component-update',
                 '--disable-sync', '--disable-dev-shm-usage', '--window-size=390,844',
                 f'--user-data-dir={tempfile.mkdtemp(prefix="chromium-", dir=home)}') + flags:
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service(shutil.which('chromedriver')), options=options)
    driver.set_page_load_timeout(15)
    viewport(driver, 390, 844, True)
    return driver


def rooms(driver):
    """The room buttons by their caption (their accessible name adds the state)."""
    return {button.text: button
            for button in driver.find_elements(By.CSS_SELECTOR, 'button.cuarto')}


# For each room: its accessible name, whether its bulb is filled, and the
# contrast of its text and of its bulb against its background, all from the
# page's own computed styles (WCAG's relative luminance).
LOOKS = '''
function luminance(css) {
  const [r, g, b] = css.match(/[\\d.]+/g).slice(0, 3).map(Number).map(function (c) {
    c /= 255;
    return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
function contrast(a, b) {
  const [x, y] = [luminance(a), luminance(b)].sort(function (p, q) { return q - p; });
  return (x + 0.05) / (y + 0.05);
}
function opaque(css) {
  const parts = css.match(/[\\d.]+/g);
  return parts.length < 4 || Number(parts[3]) === 1;
}
return Array.from(document.querySelectorAll('button.cuarto')).map(function (button) {
  const style = getComputedStyle(button);
  const bulb = getComputedStyle(button, '::before');
  return {
    caption: button.textContent.trim(),
    name: button.getAttribute('aria-label'),
    filled: opaque(bulb.backgroundColor),
    text: contrast(style.color, style.backgroundColor),
    bulb: contrast(bulb.borderTopColor, style.backgroundColor),
    bulbWidth: parseFloat(bulb.width),
  };
});
'''


def check_looks(driver, lit):
    """Each room's state without its colour: in its name and its bulb."""
    for room in driver.execute_script(LOOKS):
        on = room['caption'] in lit
        state = 'luz encendida' if on else 'luz apagada'
        if room['name'] != f"{room['caption']}, {state}":
            raise AssertionError(f"{room['caption']}: nombre accesible «{room['name']}»")
        if room['filled'] != on or room['bulbWidth'] < 10:
            raise AssertionError(f"{room['caption']}: bombilla {room}")
        if room['text'] < 4.5 or room['bulb'] < 4.5:
            raise AssertionError(f"{room['caption']}: contraste menor que 4,5:1 {room}")
    print(f'  ok: encendidos {sorted(lit)}: nombre, bombilla y contraste de 4,5:1 o más',
          flush=True)


def sign_in(driver, user, password):
    driver.find_element(By.ID, 'usuario').clear()
    driver.find_element(By.ID, 'usuario').send_keys(user)
    driver.find_element(By.ID, 'contrasena').clear()
    driver.find_element(By.ID, 'contrasena').send_keys(password)
    driver.find_element(By.XPATH, '//button[normalize-space()="Entrar"]').click()


def replaced(element):
    try:
        element.is_enabled()
        return False
    except StaleElementReferenceException:
        return True


# axe-core (scripts/test installs it), injected into each page checked.
AXE_SOURCE = None
AXE_RUN = '''
const done = arguments[arguments.length - 1];
const tags = {runOnly: {type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa']}};
const bestPractice = {runOnly: {type: 'rule', values: ['page-has-heading-one', 'landmark-one-main',
                                                       'heading-order', 'duplicate-id']}};
// One run at a time: axe refuses a second while the first goes on.
axe.run(document, tags).then(function (first) {
  return axe.run(document, bestPractice).then(function (second) { return [first, second]; });
}).then(function (results) {
  done(results[0].violations.concat(results[1].violations).map(function (v) {
    return v.id + ': ' + v.help + ' [' + v.nodes.map(function (n) {
      return n.target.join(' ');
    }).join(', ') + ']';
  }));
}, function (error) { done(['axe falló: ' + error]); });
'''


def add_axe_argument(parser):
    parser.add_argument('--axe', required=True, help='axe.min.js de axe-core')


def use_axe(path):
    """Reads axe-core's script; missing, the run is skipped (failed under CI)."""
    global AXE_SOURCE
    if not os.path.isfile(path):
        missing(f'axe-core ({path}; scripts/test lo instala)')
    with open(path, encoding='utf-8') as file:
        AXE_SOURCE = file.read()


def accessible(driver, what):
    """axe-core's WCAG 2.1 A and AA rules and a few best practices (one h1,
    one main, headings in order) find nothing on the page as it stands."""
    if driver.execute_script('return typeof axe') != 'object':
        driver.execute_script(AXE_SOURCE)
    driver.set_script_timeout(30)
    found = driver.execute_async_script(AXE_RUN)
    check(found == [], f'axe: ninguna infracción en {what}: {found}')


def notice(driver):
    return wait_for(lambda: driver.find_element(By.ID, 'aviso').text, 5,
                    'la página no dijo nada')


def settings_file(arguments, home, name, text):
    """A settings file holding text, where tobiel has a changed password."""
    settings = os.path.join(home, name)
    with open(settings, 'w') as file:
        file.write(text)
    subprocess.run([arguments.station, '--settings', settings, '--set-password', 'tobiel'],
                   input=f'{PASSWORD}\n'.encode(), check=True, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env=dict(os.environ, LC_ALL='C.UTF-8'))
    return settings


def run_tls(arguments, home):
    """The same page over HTTPS and a secure WebSocket, with a self-signed
    certificate: its policy lets the wss: of its own origin through."""
    if not shutil.which('openssl'):
        missing('openssl')
    certificate, key = os.path.join(home, 'casa.crt'), os.path.join(home, 'casa.key')
    subprocess.run(['openssl', 'req', '-x509', '-newkey', 'ec', '-pkeyopt',
                    'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2', '-subj',
                    '/CN=127.0.0.1', '-keyout', key, '-out', certificate],
                   check=True, timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    settings = settings_file(arguments, home, 'tls.ini',
                             f'[web]\ncertificate={certificate}\nkey={key}\n')
    cable = Cable()
    web_port, tcp_port = free_port(), free_port()
    station = Station(arguments.station, home, settings, cable, web_port, tcp_port)
    driver = None
    try:
        station.said(f'[web] página en el puerto {web_port} (https)')
        driver = browser(home, '--ignore-certificate-errors')
        driver.get(f'https://127.0.0.1:{web_port}/')
        sign_in(driver, 'tobiel', PASSWORD)
        wait_for(lambda: driver.find_element(By.TAG_NAME, 'body').get_attribute('data-enlace')
                 == 'abierto', 5, 'el WebSocket seguro no se abrió')
        check(True, 'HTTPS: el WebSocket seguro (wss:) se abre bajo la política de la página')
        check(driver.get_cookie('lum_sesion')['secure'], 'la cookie es Secure')
        garage = rooms(driver)['Garage']
        garage.click()
        check(cable.carried(b'g') == b'g', 'Garage: la línea serie lleva g')
        wait_for(lambda: garage.get_attribute('aria-pressed') == 'true', 1,
                 'Garage no se encendió en la página')
        check(colour(garage) == YELLOW, 'Garage amarillo')
    finally:
        if driver:
            driver.quit()
        station.stop()
        cable.close()


def closed_text(device):
    return (f'El puerto serie {device} no está abierto: no se envía nada; compruebe el cable '
            '(la estación lo busca cada segundo)')


def run_line(arguments, home):
    """The serial line goes away under an open page and comes back. The
    station reaches it through a fixed name, as a virtual cable's link
    would be; the pseudo-terminal behind it is closed, and a new one put
    there. A home of its own: a house of its own, all dark."""
    home = tempfile.mkdtemp(prefix='linea-', dir=home)
    settings = settings_file(arguments, home, 'line.ini', '')
    cables = [Cable()]
    # A name as short as a real device's (/dev/ttyUSB0): the notices' lines.
    device = os.path.join(tempfile.gettempdir(), f'ttyCasa-{os.getpid()}')
    os.symlink(cables[-1].name, device)
    web_port, tcp_port = free_port(), free_port()
    site = f'http://127.0.0.1:{web_port}'
    station = Station(arguments.station, home, settings, cables[-1], web_port, tcp_port, device)
    driver = None
    body = lambda: driver.find_element(By.TAG_NAME, 'body')
    text_of = lambda id: driver.find_element(By.ID, id).text
    try:
        station.said(f'[web] página en el puerto {web_port} (http)')
        driver = browser(home)
        driver.get(site + '/')
        sign_in(driver, 'tobiel', PASSWORD)
        wait_for(lambda: body().get_attribute('data-enlace') == 'abierto', 5,
                 'el WebSocket no se abrió')
        check(body().get_attribute('data-linea') is None and text_of('linea') == ''
              and text_of('enlace') == 'Conectado con la estación',
              'con la línea abierta, ningún aviso')

        print('La línea serie se pierde', flush=True)
        cables[-1].close()
        os.remove(device)
        started = time.monotonic()
        wait_for(lambda: body().get_attribute('data-linea') == 'cerrada', 1.0,
                 'la página no mostró la línea caída en un segundo')
        seen = time.monotonic() - started
        station.said('Se perdió el puerto serie')
        check(text_of('linea') == closed_text(device),
              f'en {seen * 1000:.0f} ms: «{closed_text(device)}»')
        notice = driver.find_element(By.ID, 'linea')
        check(notice.get_attribute('role') == 'alert' and notice.is_displayed(),
              'el aviso se ve, y se anuncia (role="alert")')
        check(text_of('enlace') == 'Conectado con la estación, sin línea con la casa',
              'la línea de estado no dice solo «Conectado con la estación»')
        plan = driver.find_element(By.CSS_SELECTOR, '.plano')
        check('grayscale(1)' in plan.value_of_css_property('filter')
              and float(plan.value_of_css_property('opacity')) < 1, 'el plano en gris')
        found = rooms(driver)
        check(all(b.get_attribute('aria-disabled') == 'true' and b.is_enabled()
                  for b in found.values())
              and driver.find_element(By.ID, 'apagar').get_attribute('aria-disabled') == 'true',
              'los cuartos se dicen no disponibles (aria-disabled), y se pueden tocar')

        found['Garage'].click()
        expected = f'Garage: No se envió «g»: el puerto serie {device} no está abierto'

        try:
            wait_for(lambda: text_of('rechazo') == expected, 2, 'el toque no tuvo respuesta')
        except AssertionError:
            raise AssertionError(f"el toque no tuvo respuesta: «{text_of('rechazo')}», "
                                 f"{station.lines[-3:]}")
        check(driver.find_element(By.ID, 'rechazo').get_attribute('role') == 'alert',
              f'el toque sin línea: «{expected}» (role="alert")')
        check(found['Garage'].get_attribute('aria-pressed') == 'false', 'Garage sigue apagado')
        station.said('«g» no se envió')

        reach = driver.execute_script('''
            const box = document.getElementById('apagar').getBoundingClientRect();
            return {bottom: box.bottom, height: innerHeight,
                    summary: document.querySelector('.resumen').getBoundingClientRect().top};''')
        check(reach['bottom'] <= reach['height'] and reach['summary'] >= reach['bottom'],
              f'los avisos, el plano y «Apagado General» en la pantalla de 390 x 844, '
              f'el resumen debajo: {reach}')
        check(text_of('estado-linea') == 'Línea con la casa: cerrada, las órdenes no llegan',
              'el resumen dice que la línea está cerrada')
        accessible(driver, 'la casa sin línea, con un toque rechazado')
        os.makedirs(arguments.out, exist_ok=True)
        driver.save_screenshot(os.path.join(arguments.out, 'web-sin-linea-390x844.png'))
        viewport(driver, 1280, 800, False)
        time.sleep(0.3)
        driver.save_screenshot(os.path.join(arguments.out, 'web-sin-linea-1280x800.png'))
        viewport(driver, 844, 390, True)
        time.sleep(0.3)
        driver.save_screenshot(os.path.join(arguments.out, 'web-sin-linea-844x390.png'))
        viewport(driver, 390, 844, True)

        for view, title in (('/historial', 'Historial'), ('/horarios', 'Horarios')):
            driver.get(site + view)
            wait_for(lambda: text_of('linea') == closed_text(device), 3,
                     f'{title} no dijo que la línea está caída')
            check(driver.find_element(By.ID, 'linea').get_attribute('role') == 'alert',
                  f'{title}: el aviso de la línea al abrirse')
        driver.save_screenshot(os.path.join(arguments.out, 'web-horarios-sin-linea-390x844.png'))
        driver.get(site + '/')
        wait_for(lambda: body().get_attribute('data-linea') == 'cerrada', 5,
                 'la casa, abierta de nuevo, no dijo que la línea está caída')

        print('La línea serie vuelve', flush=True)
        cables.append(Cable())
        os.symlink(cables[-1].name, device)
        wait_for(lambda: body().get_attribute('data-linea') is None, 3,
                 'la página no dijo que la línea volvió')
        check(text_of('linea') == f'El puerto serie {device} funciona: las órdenes llegan a '
              'la casa' and text_of('enlace') == 'Conectado con la estación',
              'la página dice que la línea volvió')
        found = rooms(driver)
        check(all(b.get_attribute('aria-disabled') is None for b in found.values())
              and driver.find_element(By.CSS_SELECTOR, '.plano')
              .value_of_css_property('filter') == 'none', 'el plano sin gris')
        found['Garage'].click()
        check(cables[-1].carried(b'g') == b'g', 'Garage: la línea serie lleva g')
        wait_for(lambda: found['Garage'].get_attribute('aria-pressed') == 'true', 1,
                 'Garage no se encendió en la página')
        check(text_of('rechazo') == '', 'sin aviso de toque rechazado')
        driver.get(site + '/historial')
        wait_for(lambda: driver.execute_script(
            "return performance.getEntriesByType('resource').some("
            "function (e) { return e.name.endsWith('/linea'); })"), 3, 'el historial no preguntó')
        time.sleep(0.2)
        check(text_of('linea') == '', 'el historial, con la línea abierta, sin aviso')
    finally:
        if driver:
            driver.quit()
        station.stop()
        if os.path.lexists(device):
            os.remove(device)
        for cable in cables:
            try:
                cable.close()
            except OSError:
                pass


def run(arguments, home):
    settings = settings_file(arguments, home, 'station.ini', '')
    cable = Cable()
    web_port, tcp_port = free_port(), free_port()
    site = f'http://127.0.0.1:{web_port}'
    station = Station(arguments.station, home, settings, cable, web_port, tcp_port)
    driver = None
    try:
        station.said(f'[web] página en el puerto {web_port} (http)')
        station.said('[Esperando Conexión]')

        driver = browser(home)

        print('Entrar', flush=True)
        driver.get(site + '/')
        check(driver.find_element(By.ID, 'usuario').accessible_name == 'Usuario',
              'campo «Usuario»')
        check(driver.find_element(By.ID, 'contrasena').accessible_name == 'Contraseña',
              'campo «Contraseña»')
        sign_in(driver, 'osvan', FACTORY['osvan'])
        said = notice(driver)
        print('  aviso:', said, flush=True)
        check('cámbiela con lumstation --set-password osvan' in said,
              'la contraseña de fábrica no entra, y la página dice cómo cambiarla')
        check(driver.find_element(By.ID, 'usuario').get_attribute('value') == 'osvan',
              'el nombre sigue en «Usuario» tras el intento fallido')
        check(driver.get_cookie('lum_sesion') is None, 'sin cookie de sesión')
        check(len(driver.find_elements(By.TAG_NAME, 'h1')) == 1, 'un solo h1 al entrar')
        accessible(driver, 'la página de entrar, con un aviso')
        os.makedirs(arguments.out, exist_ok=True)
        driver.save_screenshot(os.path.join(arguments.out, 'web-entrar-390x844.png'))
        viewport(driver, 844, 390, True)
        time.sleep(0.3)
        fits = driver.execute_script(
            'return [document.scrollingElement.scrollHeight, innerHeight,'
            " document.querySelector('.tarjeta button').getBoundingClientRect().bottom]")
        check(fits[0] <= fits[1] and fits[2] <= fits[1],
              f'de lado (844 x 390), entrar sin desplazar la página: {fits}')
        driver.save_screenshot(os.path.join(arguments.out, 'web-entrar-844x390.png'))
        viewport(driver, 390, 844, True)
        sign_in(driver, 'tobiel', PASSWORD)
        wait_for(lambda: driver.find_elements(By.ID, 'apagar'), 5, 'no se abrió la casa')
        check(driver.find_element(By.ID, 'usuario').text == 'tobiel', 'el nombre del usuario')
        cookie = driver.get_cookie('lum_sesion')
        check(cookie['httpOnly'] and cookie['sameSite'] == 'Strict',
              'cookie HttpOnly, SameSite=Strict')
        station.said('[web] tobiel entró desde 127.0.0.1')
        wait_for(lambda: driver.find_element(By.TAG_NAME, 'body').get_attribute('data-enlace')
                 == 'abierto', 5, 'el WebSocket no se abrió')

        print('La casa', flush=True)
        found = rooms(driver)
        check(sorted(found) == sorted(CAPTIONS), 'diez cuartos con su nombre')
        check_looks(driver, set())
        for name, button in found.items():
            size = button.size
            location = button.location
            if size['width'] < 44 or size['height'] < 44:
                raise AssertionError(f'{name}: {size} es menos de 44 px')
            if location['y'] + size['height'] > 844 or location['x'] + size['width'] > 390:
                raise AssertionError(f'{name} cae fuera de la pantalla de 390 x 844')
            if (button.get_attribute('aria-pressed') != 'false'
                    or colour(button) != WHITE):
                raise AssertionError(f'{name} no está apagado y blanco')
        general = driver.find_element(By.ID, 'apagar')
        check(general.accessible_name == 'Apagado General'
              and general.location['y'] + general.size['height'] <= 844
              and general.size['height'] >= 44,
              'cuartos y «Apagado General» de 44 px o más, en la pantalla de un teléfono')

        found['Cuarto1'].click()
        check(cable.carried(b'c1') == b'c1', 'Cuarto1: la línea serie lleva exactamente c1')
        wait_for(lambda: found['Cuarto1'].get_attribute('aria-pressed') == 'true', 1,
                 'Cuarto1 no se encendió en la página')
        check(colour(found['Cuarto1']) == YELLOW,
              'Cuarto1 amarillo y aria-pressed="true"')
        check_looks(driver, {'Cuarto1'})
        station.said('[web tobiel] c1')

        client = socket.create_connection(('127.0.0.1', tcp_port), timeout=5)
        station.said('[Aceptado cliente 127.0.0.1 ]')
        started = time.monotonic()
        client.sendall(b's')
        wait_for(lambda: found['Sala'].get_attribute('aria-pressed') == 'true', 1.0,
                 'la «s» del cliente no llegó a la página')
        seen = time.monotonic() - started
        check(colour(found['Sala']) == YELLOW,
              f'la «s» del cliente pone Sala amarilla en {seen * 1000:.0f} ms')
        check(cable.carried(b's') == b's', 'y la línea serie lleva s')

        print('De un vistazo', flush=True)
        check(len(driver.find_elements(By.TAG_NAME, 'h1')) == 1, 'un solo h1 en la casa')
        check(driver.find_element(By.ID, 'estado-linea').text
              == 'Línea con la casa: abierta, las órdenes llegan', 'la línea, en palabras')
        # Lit a moment ago: since this minute (or the last), from the store's history.
        minutes = {time.strftime('%H:%M', time.localtime(time.time() - back)) for back in (0, 60)}
        lit = wait_for(lambda: [li.text for li in driver.find_elements(By.CSS_SELECTOR,
                                                                       '#encendidas li')]
                       if len(driver.find_element(By.ID, 'encendidas').text.split('desde')) == 3
                       else None, 5, 'las encendidas, y desde cuándo')
        check([text.split(' desde las ')[0] for text in lit] == ['Cuarto1', 'Sala']
              and all(text.split(' desde las ')[1] in minutes for text in lit),
              f'las encendidas, y desde cuándo: {lit}')
        wait_for(lambda: [li.text for li in driver.find_elements(By.CSS_SELECTOR, '#proximos li')]
                 == ['No hay horarios'], 5, 'sin almacén no hay horarios, y se dice')
        away = driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch('/horarios/datos').then(r => r.json()).then(d => done(d.ausente));")
        state = driver.find_element(By.ID, 'estado-ausente')
        check(state.text == 'Modo ausente: desactivado' if away['disponible']
              else not state.is_displayed(), f'el modo ausente, como la estación lo da: {away}')
        accessible(driver, 'la casa, con dos cuartos encendidos')
        # The page's files: compressed, and held by the browser with a tag.
        files = driver.execute_async_script('''
            const done = arguments[arguments.length - 1];
            Promise.all(['/casa.js', '/casa.css', '/chart.min.js'].map(function (path) {
              return fetch(path, {cache: 'no-store'}).then(function (r) {
                return r.text().then(function (text) {
                  return [path, r.headers.get('Content-Encoding'), r.headers.get('Cache-Control'),
                          r.headers.get('ETag'), text.length];
                });
              });
            })).then(done);''')
        check(all(encoding == 'gzip' and caching == 'no-cache' and tag and size > 1000
                  for _, encoding, caching, tag, size in files),
              f'los archivos de la página llegan comprimidos, con ETag: {files}')
        icon = driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch('/favicon.ico').then(r => r.blob().then(b => done([r.status, b.type,"
            " b.size, r.headers.get('Cache-Control')])));")
        check(icon[0] == 200 and icon[1] == 'image/png' and icon[2] > 100
              and icon[3] == 'no-cache', f'/favicon.ico es el icono de la estación: {icon}')

        phone = os.path.join(arguments.out, 'web-390x844.png')
        driver.save_screenshot(phone)
        # In grey, as a screen without colour shows it: the bulbs tell.
        driver.execute_script("document.documentElement.style.filter = 'grayscale(1)'")
        driver.save_screenshot(os.path.join(arguments.out, 'web-gris-390x844.png'))
        driver.execute_script("document.documentElement.style.filter = ''")
        viewport(driver, 844, 390, True)
        time.sleep(0.3)
        reach = driver.execute_script('''
            const box = document.getElementById('apagar').getBoundingClientRect();
            const plan = document.querySelector('.plano').getBoundingClientRect();
            return {bottom: Math.max(box.bottom, plan.bottom), right: box.right,
                    height: innerHeight, width: innerWidth,
                    scroll: document.scrollingElement.scrollHeight};''')
        check(reach['bottom'] <= reach['height'] and reach['right'] <= reach['width']
              and reach['scroll'] <= reach['height'],
              f'de lado (844 x 390), «Apagado General» y el plano sin desplazar la página: {reach}')
        driver.save_screenshot(os.path.join(arguments.out, 'web-844x390.png'))
        viewport(driver, 1280, 800, False)
        time.sleep(0.3)
        driver.save_screenshot(os.path.join(arguments.out, 'web-1280x800.png'))
        plan = driver.find_element(By.CSS_SELECTOR, '.plano').size
        summary = driver.find_element(By.CSS_SELECTOR, '.resumen').location
        check(plan['width'] >= 600 and plan['height'] >= 600
              and summary['x'] >= plan['width'],
              f'en el escritorio el plano crece ({plan}) y el resumen está a su lado')
        # Text at 200 %: every name whole, the page no wider than the phone.
        for width, height, mobile in ((390, 844, True), (1280, 800, False)):
            viewport(driver, width, height, mobile)
            driver.execute_script("document.documentElement.style.fontSize = '200%'")
            time.sleep(0.3)
            cut = driver.execute_script('''
                return Array.from(document.querySelectorAll('.cuarto, header .usuario, header .boton,'
                                                          + ' #salir, .apagar'))
                  .filter(function (e) {
                    return e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1;
                  }).map(function (e) { return e.textContent.trim(); });''')
            wide = driver.execute_script('return document.documentElement.scrollWidth')
            check(cut == [] and wide <= width,
                  f'texto al 200 % a {width} px: ningún nombre cortado ({cut}), ancho {wide}')
            driver.save_screenshot(os.path.join(arguments.out, f'web-200-{width}.png'))
            driver.execute_script("document.documentElement.style.fontSize = ''")
        viewport(driver, 390, 844, True)
        print(f'  capturas en {arguments.out}', flush=True)

        general.click()
        check(cable.carried(b'apagar') == b'apagar', '«Apagado General» lleva apagar a la línea')
        wait_for(lambda: all(b.get_attribute('aria-pressed') == 'false' for b in found.values()),
                 1, 'los cuartos no se apagaron')
        check(all(colour(b) == WHITE for b in found.values()),
              'todos los cuartos blancos')
        client.setblocking(False)
        try:
            check(client.recv(100) == b'', 'nada llega al cliente')
        except BlockingIOError:
            print('  ok: nada llega al cliente', flush=True)
        client.close()

        print('WebSockets', flush=True)
        token = cookie['value']
        check(' 101 ' in handshake(web_port, {'Origin': site, 'Cookie': f'lum_sesion={token}'}),
              'con la cookie y desde la página: abierto (101)')
        check(' 403 ' in handshake(web_port, {'Origin': site}), 'sin la cookie: 403')
        check(' 403 ' in handshake(web_port, {'Origin': 'http://malo.example',
                                              'Cookie': f'lum_sesion={token}'}),
              'desde otro origen: 403')

        print('Sin conexión y de vuelta', flush=True)
        station.stop()
        wait_for(lambda: driver.find_element(By.ID, 'enlace').text
                 == 'Sin conexión con la estación', 3, 'la página no dijo que perdió la estación')
        check(all(not b.is_enabled() for b in rooms(driver).values()),
              '«Sin conexión con la estación», y los cuartos no se pueden pulsar')
        driver.save_screenshot(os.path.join(arguments.out, 'web-sin-conexion-390x844.png'))
        station = Station(arguments.station, home, settings, cable, web_port, tcp_port)
        station.said(f'[web] página en el puerto {web_port} (http)')
        # A new station knows no session: the page goes back to signing in.
        wait_for(lambda: driver.find_elements(By.ID, 'contrasena'), 15,
                 'la página no volvió al formulario')
        check(notice(driver) == 'La estación se ha reiniciado: entre de nuevo',
              'la estación vuelve sin la sesión: la página dice por qué pide la contraseña')
        check(driver.find_element(By.ID, 'usuario').get_attribute('value') == 'tobiel',
              'con el nombre de tobiel ya escrito')
        sign_in(driver, 'tobiel', PASSWORD)
        wait_for(lambda: driver.find_element(By.TAG_NAME, 'body').get_attribute('data-enlace')
                 == 'abierto', 5, 'el WebSocket no se abrió')
        driver.find_element(By.XPATH, '//button[normalize-space()="Cerrar Sesion"]').click()
        wait_for(lambda: driver.find_elements(By.ID, 'contrasena'), 5, 'no se cerró la sesión')
        station.said('[web] tobiel salió desde 127.0.0.1')
        check(driver.get_cookie('lum_sesion') is None, '«Cerrar Sesion» borra la cookie')

        print('Demasiados intentos', flush=True)
        for attempt in range(5):
            # Each answer read from its own page, not the one before it.
            before = driver.find_element(By.ID, 'aviso')
            sign_in(driver, 'tobiel', f'mala{attempt}')
            wait_for(lambda: replaced(before), 5, 'la página no respondió al intento')
            said = notice(driver)
            if attempt == 0:
                check(driver.find_element(By.ID, 'usuario').get_attribute('value') == 'tobiel',
                      'tras una contraseña mala, el nombre sigue escrito')
        check(said == 'Demasiados intentos: espere un minuto',
              'el quinto intento fallido bloquea: «Demasiados intentos: espere un minuto»')
        check(post_sign_in(web_port, 'tobiel', PASSWORD) == 429,
              'la dirección bloqueada recibe 429, aun con la contraseña buena')
        check(post_sign_in(web_port, 'tobiel', PASSWORD, '127.0.0.2') == 303,
              'otra dirección entra')
        check(station.count('Demasiados intentos') == 1, 'dicho una vez en el registro')
    finally:
        if driver:
            driver.quit()
        station.stop()
        cable.close()


def run_in_home(prefix, *runs):
    """Each run(home) in one temporary home, Chromium checked first: the
    exit status."""
    for program in ('chromium', 'chromedriver'):
        if not shutil.which(program):
            missing(program)
    with tempfile.TemporaryDirectory(prefix=prefix) as home:
        try:
            for each in runs:
                each(home)
        except AssertionError as error:
            print(f'FAIL: {error}', flush=True)
            return 1
    print('Todo bien.', flush=True)
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--station', required=True)
    parser.add_argument('--out', required=True)
    add_axe_argument(parser)
    arguments = parser.parse_args()
    use_axe(arguments.axe)

    def https(home):
        print('HTTPS', flush=True)
        run_tls(arguments, home)

    def line(home):
        print('Línea serie', flush=True)
        run_line(arguments, home)

    return run_in_home('lum-browser-', lambda home: run(arguments, home), https, line)


if __name__ == '__main__':
    sys.exit(main())
