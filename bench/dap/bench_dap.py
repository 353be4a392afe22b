#!/usr/bin/env python3
"""Step Over through korrun --dap against korrun --script, both over pipes.

Times a Step Over of a call (main.src:13, call next_pattern) and of a plain
instruction (main.src:14, ld LED_PORT, r5) on the demo project on the
simulated emulator: from the `next` request to its `stopped` event, and from
the script line `over` to its `stop:` line. Median of 50 each (after 3 warm-up
rounds). Target: the DAP figures within 1.2 times the script's.

With --launch it times instead what a client waits for when a session starts:
from the `launch` request to the `initialized` event (the whole start-up on
the simulated emulator), in a fresh korrun --dap each round. Target: under 50 ms.

Usage: bench/dap/bench_dap.py [--launch] [path/to/korrun] [rounds]
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))


def find_korrun():
    for build in sorted(os.listdir(ROOT)):
        path = os.path.join(ROOT, build, 'bin', 'korrun')
        if build.startswith('build') and os.access(path, os.X_OK):
            return path
    sys.exit('korrun not found: build it (target korrun) or give its path')


class Script:
    def __init__(self, korrun, demo, env):
        self.p = subprocess.Popen([korrun, '--project', 'demo.pjt', 'demo.hex', '--script', '-',
                                   '--timeout', '3600'], cwd=demo, env=env, text=True, bufsize=1,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def command(self, line, until='stop:'):
        start = time.perf_counter()
        self.p.stdin.write(line + '\n')
        self.p.stdin.flush()
        while True:
            out = self.p.stdout.readline()
            if not out:
                sys.exit('korrun --script ended early')
            if out.startswith(until):
                return time.perf_counter() - start, out.strip()

    def close(self):
        self.p.stdin.close()
        self.p.wait()


class Dap:
    def __init__(self, korrun, demo, env):
        self.p = subprocess.Popen([korrun, '--dap'], cwd=demo, env=env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.seq = 0
        self.request('initialize', {'adapterID': 'kor'})
        self.launched, _ = self.request('launch', {'project': 'demo.pjt', 'cwd': demo, 'stopOnEntry': True},
                                        'initialized')
        self.request('configurationDone', {}, 'stopped')

    def read(self):
        header = b''
        while not header.endswith(b'\r\n\r\n'):
            c = self.p.stdout.read(1)
            if not c:
                sys.exit('korrun --dap ended early')
            header += c
        length = int(header.split(b':')[1].split(b'\r')[0])
        return json.loads(self.p.stdout.read(length))

    def request(self, command, args, event=None):
        self.seq += 1
        body = json.dumps({'seq': self.seq, 'type': 'request', 'command': command,
                           'arguments': args}).encode()
        start = time.perf_counter()
        self.p.stdin.write(b'Content-Length: %d\r\n\r\n' % len(body) + body)
        self.p.stdin.flush()
        answered = False
        while True:
            m = self.read()
            if m.get('type') == 'response' and m.get('request_seq') == self.seq:
                if not m['success']:
                    sys.exit(f'{command}: {m.get("message")}')
                answered = True
            if answered and (event is None or (m.get('type') == 'event' and m.get('event') == event)):
                return time.perf_counter() - start, m

    def close(self):
        self.request('disconnect', {})
        self.p.wait()


def main():
    args = sys.argv[1:]
    launch = '--launch' in args
    args = [a for a in args if a != '--launch']
    korrun = os.path.abspath(args[0]) if args else find_korrun()
    rounds = int(args[1]) if len(args) > 1 else (7 if launch else 50)
    bin_dir = os.path.dirname(korrun)
    work = tempfile.mkdtemp(prefix='dapbench-')
    try:
        demo = os.path.join(work, 'demo')
        shutil.copytree(os.path.join(ROOT, 'sample', 'Projects', 'demo'), demo)
        subprocess.run([os.path.join(bin_dir, 'korasm'), '-88', '-M', '-o', 'demo', 'main.src', 'util.src'],
                       cwd=demo, check=True, stdout=subprocess.DEVNULL)
        env = dict(os.environ, TARVIK_ROOT=os.path.join(ROOT, 'sample'),
                   XDG_CONFIG_HOME=os.path.join(work, 'config'))
        main_src = os.path.join(demo, 'main.src')

        if launch:
            took = []
            for _ in range(rounds):
                dap = Dap(korrun, demo, env)
                took.append(dap.launched * 1000)
                dap.close()
            m = statistics.median(took)
            print(f'DAP launch -> initialized on SIM, median of {rounds}: {m:.1f} ms '
                  f'(min {min(took):.1f}, max {max(took):.1f}); target under 50 ms: '
                  f'{"met" if m < 50 else "NOT met"}')
            return

        script = Script(korrun, demo, env)
        script.command('where', 'at:')  # past the stops of Start Debugging
        dap = Dap(korrun, demo, env)
        _, targets = dap.request('gotoTargets', {'source': {'path': main_src}, 'line': 13})
        target = targets['body']['targets'][0]['id']

        times = {('script', 'call'): [], ('script', 'plain'): [], ('dap', 'call'): [], ('dap', 'plain'): []}
        for i in range(rounds + 3):
            record = i >= 3
            script.command('skip main.src:13')
            t_call, at = script.command('over')
            t_plain, _ = script.command('over')
            assert 'main.src:14' in at, at
            dap.request('goto', {'threadId': 1, 'targetId': target}, 'stopped')
            d_call, stop = dap.request('next', {'threadId': 1}, 'stopped')
            d_plain, _ = dap.request('next', {'threadId': 1}, 'stopped')
            assert 'main.src:14' in stop['body']['text'], stop
            if record:
                times[('script', 'call')].append(t_call)
                times[('script', 'plain')].append(t_plain)
                times[('dap', 'call')].append(d_call)
                times[('dap', 'plain')].append(d_plain)
        script.close()
        dap.close()

        print(f'Step Over, median of {rounds} (ms), korrun over pipes:')
        worst = 0.0
        for kind, label in (('call', 'a call (main.src:13)'), ('plain', 'a plain instruction (main.src:14)')):
            s = statistics.median(times[('script', kind)]) * 1000
            d = statistics.median(times[('dap', kind)]) * 1000
            ratio = d / s if s > 0 else float('inf')
            worst = max(worst, ratio)
            print(f'  {label:36s} script over->stop: {s:7.3f}   dap next->stopped: {d:7.3f}   ratio {ratio:.2f}')
        print(f'target: dap within 1.2 times the script: {"met" if worst <= 1.2 else "NOT met"} (worst {worst:.2f})')
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
