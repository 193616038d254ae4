#!/usr/bin/python3
"""Lighthouse (mobile, its default: a phone's screen, a slow CPU and
network simulated) on each view of the page, against the real
`lumstation --headless` with a store holding a month of changes, three
schedule entries and the house's place (Madrid).

    bench/page_lighthouse.py --build build [--lighthouse PATH] [--runs 3]

Lighthouse comes from the npm registry (`npm install --prefix DIR
lighthouse`, then --lighthouse DIR/node_modules/.bin/lighthouse); Chromium
is Debian's. Prints, per view, the median of the runs: Performance,
Accessibility and Best Practices scores, CLS, TBT, LCP.
"""
import argparse
import http.client
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, '..', 'tests', 'browser'))
import browser_web as web  # noqa: E402  (the tests' rig: station, cable, passwords)

VIEWS = ['/', '/horarios', '/historial', 'entrar']


def local(seconds):
    return time.strftime('%Y-%m-%dT%H:%M', time.localtime(seconds))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', required=True)
    parser.add_argument('--lighthouse', default='lighthouse')
    parser.add_argument('--runs', type=int, default=3)
    arguments = parser.parse_args()
    os.environ['TZ'] = 'Europe/Madrid'
    time.tzset()
    station = os.path.join(arguments.build, 'station', 'lumstation')
    fill = os.path.join(arguments.build, 'tests', 'support', 'store_fill')
    home = tempfile.mkdtemp(prefix='lum-lighthouse-')
    store = os.path.join(home, 'casa.sqlite')
    now = time.time()
    changes = ''.join(f'{local(now - d * 86400 - 3 * 3600)} s 1 panel\n'
                      f'{local(now - d * 86400 - 3600)} s 0 panel\n' for d in range(1, 30))
    subprocess.run([fill, store], check=True, input=(changes + f'{local(now - 3600)} c1 1 panel\n')
                   .encode())

    class Programs:
        pass
    Programs.station = station
    settings = web.settings_file(Programs, home, 'station.ini',
                                 f'[house]\nstore={store}\nlatitude=40.4168\n'
                                 'longitude=-3.7038\nwatts=s:60,c1:40\n')
    for name, when, command in (('apagar de noche', '23:30', 'apagar'),
                                ('jardín al anochecer', 'anochecer', 'j'),
                                ('cocina temprano', '07:15', 'co')):
        subprocess.run([station, '--settings', settings, '--schedule', 'add', '--name', name,
                        '--when', when, '--command', command], check=True, capture_output=True)
    cable = web.Cable()
    web_port, tcp_port = web.free_port(), web.free_port()
    running = web.Station(station, home, settings, cable, web_port, tcp_port)
    try:
        running.said(f'[web] página en el puerto {web_port} (http)')
        connection = http.client.HTTPConnection('127.0.0.1', web_port)
        connection.request('POST', '/entrar', urllib.parse.urlencode(
            {'usuario': 'tobiel', 'contrasena': web.PASSWORD}),
            {'Content-Type': 'application/x-www-form-urlencoded'})
        reply = connection.getresponse()
        cookie = reply.getheader('Set-Cookie').split(';')[0]
        reply.read()
        print('| view | Performance | Accessibility | Best Practices | CLS | TBT (ms) | LCP (ms) |')
        print('| --- | --- | --- | --- | --- | --- | --- |')
        for view in VIEWS:
            figures = []
            for run in range(arguments.runs):
                report = os.path.join(home, f'lighthouse-{run}.json')
                command = [arguments.lighthouse,
                           f'http://127.0.0.1:{web_port}' + ('/' if view == 'entrar' else view),
                           '--chrome-flags=--headless --no-sandbox', '--output=json',
                           f'--output-path={report}', '--quiet',
                           '--only-categories=performance,accessibility,best-practices']
                if view != 'entrar':
                    command.append('--extra-headers=' + json.dumps({'Cookie': cookie}))
                subprocess.run(command, check=True, timeout=300,
                               env=dict(os.environ, CHROME_PATH='/usr/bin/chromium'))
                with open(report, encoding='utf-8') as file:
                    found = json.load(file)
                categories, audits = found['categories'], found['audits']
                figures.append([
                    categories['performance']['score'] * 100,
                    categories['accessibility']['score'] * 100,
                    categories['best-practices']['score'] * 100,
                    audits['cumulative-layout-shift']['numericValue'],
                    audits['total-blocking-time']['numericValue'],
                    audits['largest-contentful-paint']['numericValue']])
            median = [statistics.median(column) for column in zip(*figures)]
            name = 'sign-in' if view == 'entrar' else view
            print(f'| `{name}` | {median[0]:.0f} | {median[1]:.0f} | {median[2]:.0f} | '
                  f'{median[3]:.3f} | {median[4]:.0f} | {median[5]:.0f} |', flush=True)
    finally:
        running.stop()
        cable.close()
    return 0


if __name__ == '__main__':
    sys.exit(main())
