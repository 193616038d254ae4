#!/usr/bin/python3
"""The page's "Historial" view in a real browser: headless Chromium against
the real `lumstation --headless`, its store filled beforehand with a known
day (2026-03-29 in Madrid, the day the clocks go forward: 23 hours long).

    browser_history.py --station build/station/lumstation
                       --fill build/tests/support/store_fill --out DIR

It signs in, follows the house page's "Historial" link, chooses the day and
checks the spans the timeline draws (its bars' pixels against the chart's
scale, and the list beside it), the hours and kWh charts, and that the CSV
download is byte for byte what `lumstation --history --format csv` prints
for the same day while the station runs. Screenshots at 390 x 844 and
1280 x 1500 go to DIR.

Exit status 77 (skipped) when Chromium, chromedriver or Selenium are
missing, unless CI=true: then that is a failure.
"""
import argparse
import datetime
import http.client
import re
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser_web as web  # noqa: E402  (the same rig: Chromium, station, cable)
from browser_web import By, check, wait_for  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402

DAY = '2026-03-29'
CHANGES = '''2026-03-28T22:00 s 1 panel
2026-03-29T01:30 c1 1 web tobiel
2026-03-29T03:15 gap 0 gap
2026-03-29T03:30 c1 0 cliente 127.0.0.1
2026-03-29T08:00 s 0 mqtt
2026-03-29T10:00:00 p 1 panel
2026-03-29T10:00:20 p 0 panel
2026-03-29T12:00 pa 1 panel
2026-03-29T12:30 pa 0 panel
2026-03-29T12:30 pa 1 web tobiel
2026-03-29T13:00 pa 0 panel
2026-03-29T20:00 co 1 panel
2026-03-29T21:45 co 0 panel
'''
# Each span as the list says it and as real hours after the day's midnight
# (01:00 UTC is 02:00 +01:00 and then 03:00 +02:00).
# Patio's instant and Pasillo's two touching halves are one span each.
SPANS = [('Cocina: 20:00–21:45', 'co', 19.0, 20.75),
         ('Cuarto1: 01:30–03:30', 'c1', 1.5, 2.5),
         ('Pasillo: 12:00–13:00', 'pa', 11.0, 12.0),
         ('Patio: 10:00–10:00 (menos de un minuto)', 'p', 9.0, 9.0 + 20 / 3600),
         ('Sala: 00:00–08:00', 's', 0.0, 7.0)]

BARS = '''
const chart = Chart.getChart(document.getElementById('linea-dia'));
const scale = chart.scales.x;
return {
  max: scale.max,
  bars: chart.getDatasetMeta(0).data.map(function (bar, i) {
    const span = chart.data.datasets[0].data[i];
    return {room: span.y, from: span.x[0], to: span.x[1],
            left: Math.min(bar.base, bar.x), right: Math.max(bar.base, bar.x),
            wantLeft: scale.getPixelForValue(span.x[0]),
            wantRight: scale.getPixelForValue(span.x[1])};
  })
};
'''


def chart_data(driver, id):
    """A chart's data, once it is drawn: a chart below the fold waits until
    it comes near the view."""
    driver.execute_script('document.getElementById(arguments[0]).scrollIntoView()', id)
    return wait_for(lambda: driver.execute_script(
        'const c = Chart.getChart(document.getElementById(arguments[0]));'
        'return c ? c.data : null;', id), 5, f'{id} no se dibujó al verse')


def local_time(seconds):
    return time.strftime('%Y-%m-%dT%H:%M', time.localtime(seconds))


def status_of(port, path):
    connection = http.client.HTTPConnection('127.0.0.1', port, timeout=5)
    connection.request('GET', path)
    status = connection.getresponse().status
    connection.close()
    return status


def run(arguments, home):
    store = os.path.join(home, 'casa.sqlite')
    # Jardin lit two hours ago, or at today's first minute if that is later.
    midnight = time.mktime(time.strptime(time.strftime('%Y-%m-%d'), '%Y-%m-%d'))
    lit_since = max(midnight + 60, (time.time() - 2 * 3600) // 60 * 60)
    recent = local_time(lit_since)
    subprocess.run([arguments.fill, store], check=True, timeout=30,
                   input=(CHANGES + f'{recent} j 1 panel\n').encode())
    settings = web.settings_file(arguments, home, 'station.ini',
                                 f'[house]\nstore={store}\nwatts=s:60,j:100\n')
    cable = web.Cable()
    web_port, tcp_port = web.free_port(), web.free_port()
    site = f'http://127.0.0.1:{web_port}'
    station = web.Station(arguments.station, home, settings, cable, web_port, tcp_port)
    driver = None
    try:
        station.said(f'[web] página en el puerto {web_port} (http)')
        check(status_of(web_port, '/historial/datos') == 401, 'sin sesión: los datos no se dan')
        check(status_of(web_port, '/historial') == 303, 'sin sesión: la vista lleva a entrar')

        driver = web.browser(home)
        driver.get(site + '/')
        web.sign_in(driver, 'tobiel', web.PASSWORD)
        wait_for(lambda: driver.find_elements(By.ID, 'historial'), 5, 'no se entró')
        # The house says since when the lit room is lit.
        lit_text = f"Jardin desde las {time.strftime('%H:%M', time.localtime(lit_since))}"
        wait_for(lambda: [li.text for li in driver.find_elements(By.CSS_SELECTOR, '#encendidas li')]
                 == [lit_text], 5, f'la casa no dijo «{lit_text}»')
        check(True, f'la casa dice «{lit_text}»')
        driver.find_element(By.ID, 'historial').click()
        today = time.strftime('%Y-%m-%d')
        wait_for(lambda: driver.find_element(By.TAG_NAME, 'body').get_attribute('data-mostrado')
                 == today, 10, 'la vista no mostró hoy')
        check(driver.execute_script('return typeof Chart') == 'function',
              'Chart.js llega de la propia estación')
        check(driver.execute_script(
            "return Chart.getChart(document.getElementById('horas-mes')) === undefined"),
              'un gráfico lejos de la vista espera a verse')
        week = chart_data(driver, 'horas-semana')
        check(len(week['labels']) == 7, 'la semana tiene 7 días')
        jardin = [d for d in week['datasets'] if d['label'] == 'Jardin'][0]
        hours = (time.time() - lit_since) / 3600
        check(abs(jardin['data'][-1] - hours) < 0.05,
              f"Jardin lleva {hours:.2f} h encendido hoy: {jardin['data'][-1]}")
        month = chart_data(driver, 'horas-mes')['labels']
        check(len(month) == 30, 'el mes tiene 30 días')
        chart_data(driver, 'kwh-mes')
        driver.execute_script('window.scrollTo(0, 0)')
        check(driver.find_element(By.ID, 'energia').is_displayed()
              and not driver.find_element(By.ID, 'sin-vatios').is_displayed(),
              'con vatios, la energía se muestra')
        energy = driver.find_element(By.ID, 'total-energia').text
        check(re.fullmatch(r'Total de los 30 días: [\d,]+ kWh; hoy: [\d,]+ kWh\.', energy)
              and ',' in energy, f'los kWh en palabras, con coma decimal: {energy}')
        spans = [item.text for item in driver.find_elements(By.CSS_SELECTOR, '#tramos li')]
        since = time.strftime('%H:%M', time.localtime(lit_since))
        check(f'Jardin: {since}–ahora' in spans, f'Jardin sigue encendido: «{since}–ahora»')
        check(driver.execute_script(
            "return Chart.getChart(document.getElementById('linea-dia')).options.plugins.ahora.at")
              > 0, 'una línea marca ahora en el día')
        check(len(driver.find_elements(By.CSS_SELECTOR, '#tabla-mes tbody tr')) == 30
              and len(driver.find_elements(By.CSS_SELECTOR, '#tabla-semana tbody tr')) == 7,
              'cada gráfico de días tiene su tabla')
        day_input = driver.find_element(By.ID, 'dia')
        check(day_input.get_attribute('max') == today, 'el campo del día no pasa de hoy')

        # A day to come is refused by the field, and by the station.
        tomorrow = (datetime.date.today() + datetime.timedelta(days=1)).isoformat()
        driver.execute_script(
            "const day = document.getElementById('dia'); day.value = arguments[0];"
            "day.dispatchEvent(new Event('change'));", tomorrow)
        refusal = driver.find_element(By.ID, 'error-dia').text
        check('todavía no ha llegado' in refusal
              and day_input.get_attribute('aria-invalid') == 'true'
              and driver.find_element(By.TAG_NAME, 'body').get_attribute('data-mostrado') == today,
              f'mañana no se muestra: {refusal}')
        asked = driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch('/historial/datos?dia=' + arguments[0]).then(r => r.text().then(t => "
            "done([r.status, t])));", tomorrow)
        check(asked[0] == 400 and 'todavía no ha llegado' in asked[1],
              f'la estación tampoco da un día por venir: {asked}')

        # Yesterday by its button, and a day of the week's chart by a click on it.
        driver.find_element(By.ID, 'ayer').click()
        yesterday = (datetime.date.today() - datetime.timedelta(days=1)).isoformat()
        wait_for(lambda: driver.find_element(By.TAG_NAME, 'body').get_attribute('data-mostrado')
                 == yesterday, 10, '«Ayer» no mostró ayer')
        canvas = driver.find_element(By.ID, 'horas-semana')
        driver.execute_script('arguments[0].scrollIntoView()', canvas)
        point = driver.execute_script(
            "const chart = Chart.getChart(arguments[0]);"
            "return [chart.scales.x.getPixelForValue(2), (chart.chartArea.top + chart.chartArea.bottom) / 2,"
            " arguments[0].clientWidth, arguments[0].clientHeight];", canvas)
        ActionChains(driver).move_to_element_with_offset(
            canvas, int(point[0] - point[2] / 2), int(point[1] - point[3] / 2)).click().perform()
        third = (datetime.date.today() - datetime.timedelta(days=4)).isoformat()
        wait_for(lambda: driver.find_element(By.TAG_NAME, 'body').get_attribute('data-mostrado')
                 == third, 10, f'un clic en el tercer día de la semana no abrió {third}')
        check(True, f'un clic en un día del gráfico lo abre: {third}')
        driver.find_element(By.ID, 'hoy').click()
        wait_for(lambda: driver.find_element(By.TAG_NAME, 'body').get_attribute('data-mostrado')
                 == today, 10, '«Hoy» no volvió a hoy')

        driver.execute_script(
            "const day = document.getElementById('dia'); day.value = arguments[0];"
            "day.dispatchEvent(new Event('change'));", DAY)
        wait_for(lambda: driver.find_element(By.TAG_NAME, 'body').get_attribute('data-mostrado')
                 == DAY, 10, f'la vista no mostró {DAY}')
        listed = [item.text for item in driver.find_elements(By.CSS_SELECTOR, '#tramos li')]
        check(listed == [span[0] for span in SPANS], f'los tramos del día: {listed}')
        drawn = driver.execute_script(BARS)
        check(drawn['max'] == 23, 'el día del cambio de hora dura 23 horas')
        names = {'co': 'Cocina', 'c1': 'Cuarto1', 's': 'Sala', 'pa': 'Pasillo', 'p': 'Patio'}
        check([(b['room'], round(b['from'], 6), round(b['to'], 6)) for b in drawn['bars']]
              == [(names[code], round(start, 6), round(end, 6)) for _, code, start, end in SPANS],
              'cada barra cubre su tramo en horas reales')
        check(all(abs(b['left'] - b['wantLeft']) < 1.5
                  and (abs(b['right'] - b['wantRight']) < 1.5 if b['to'] - b['from'] > 0.1
                       else b['right'] - b['left'] >= 3.5)
                  for b in drawn['bars']),
              'las barras se dibujan donde dice la escala; la de menos de un minuto, visible')
        totals = driver.find_element(By.ID, 'total-dia').text
        check(totals == 'Horas encendidas ese día: Cocina 1,8 h, Cuarto1 1 h, Pasillo 1 h, '
              'Patio menos de 0,1 h, Sala 7 h.', f'las horas del día en palabras: {totals}')
        web.accessible(driver, f'el historial del {DAY}')

        # Day by day: back, forward, yesterday and today; never a day to come.
        driver.find_element(By.ID, 'anterior').click()
        wait_for(lambda: driver.find_element(By.TAG_NAME, 'body').get_attribute('data-mostrado')
                 == '2026-03-28', 10, '◀ no llevó al día anterior')
        driver.find_element(By.ID, 'siguiente').click()
        wait_for(lambda: driver.find_element(By.TAG_NAME, 'body').get_attribute('data-mostrado')
                 == DAY, 10, '▶ no llevó al día siguiente')
        check(True, '◀ y ▶ pasan de un día al otro')
        driver.save_screenshot(os.path.join(arguments.out, 'historial-390.png'))

        link = driver.find_element(By.ID, 'csv').get_attribute('href')
        check(link.endswith(f'/historial.csv?desde={DAY}&hasta=2026-03-30'),
              'el enlace del CSV es el del día')
        downloaded = driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch(arguments[0], {credentials: 'same-origin'}).then(r => r.text()).then(done);",
            link)
        printed = subprocess.run(
            [arguments.station, '--history', '--since', DAY, '--until', '2026-03-30',
             '--format', 'csv', '--settings', settings],
            capture_output=True, timeout=30, check=True).stdout.decode('utf-8')
        check(printed.count('\r\n') == 13, 'lumstation --history da el día: cabecera y 12 filas')
        check(downloaded == printed, 'el CSV de la página es el de lumstation --history')

        web.viewport(driver, 1280, 1500, False)
        time.sleep(0.3)
        driver.save_screenshot(os.path.join(arguments.out, 'historial-1280.png'))
        width = driver.execute_script('return document.documentElement.scrollWidth')
        check(width <= 1280, 'sin desplazamiento lateral en el escritorio')
        web.viewport(driver, 390, 844, True)
        time.sleep(0.3)
        width = driver.execute_script('return document.documentElement.scrollWidth')
        check(width <= 390, 'sin desplazamiento lateral a 390 px')
    finally:
        if driver:
            driver.quit()
        station.stop()
        cable.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--station', required=True)
    parser.add_argument('--fill', required=True)
    parser.add_argument('--out', required=True)
    web.add_axe_argument(parser)
    arguments = parser.parse_args()
    web.use_axe(arguments.axe)
    os.makedirs(arguments.out, exist_ok=True)
    os.environ['TZ'] = 'Europe/Madrid'
    time.tzset()
    return web.run_in_home('lum-historial-', lambda home: run(arguments, home))


if __name__ == '__main__':
    sys.exit(main())
