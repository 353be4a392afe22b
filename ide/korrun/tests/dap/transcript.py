#!/usr/bin/env python3
# Records what korrun --dap writes over one demo session on "SIM" (most
# requests, good and bad), byte for byte, so that a change meant to keep the
# adapter's behaviour can be compared before and after:
#   transcript.py BIN_DIR SOURCE_DIR OUT [WORK_DIR]
# The transcript holds WORK_DIR's absolute paths: keep it the same for both runs.
import json, os, select, subprocess, sys, time, shutil
bin_dir, src, out = sys.argv[1], sys.argv[2], sys.argv[3]
work = os.path.abspath(sys.argv[4] if len(sys.argv) > 4 else '/tmp/korrun-dap-transcript')
d = os.path.join(work, 'demo')
shutil.rmtree(d, ignore_errors=True)
shutil.copytree(os.path.join(src, 'sample/Projects/demo'), d)
subprocess.run([os.path.join(bin_dir, 'korasm'), '-88', '-M', '-o', 'demo', 'main.src', 'util.src'], cwd=d, check=True, stdout=subprocess.DEVNULL)
shutil.rmtree(os.path.join(work, 'config'), ignore_errors=True)
env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, 'config'), TARVIK_ROOT=os.path.abspath(os.path.join(src, 'sample')))
p = subprocess.Popen([os.path.join(bin_dir, 'korrun'), '--dap'], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
raw = b''
seq = 0
def pump(until, timeout=20):
    global raw
    end = time.time() + timeout
    while time.time() < end:
        r, _, _ = select.select([p.stdout], [], [], 0.3)
        if r:
            b = os.read(p.stdout.fileno(), 65536)
            if not b: return
            raw += b
        elif until(): return
def msgs():
    res, buf = [], raw
    while b'\r\n\r\n' in buf:
        h, rest = buf.split(b'\r\n\r\n', 1)
        n = int(h.split(b':')[1])
        res.append(json.loads(rest[:n])); buf = rest[n:]
    return res
def req(cmd, args=None, wait_event=None):
    global seq
    seq += 1
    m = {'seq': seq, 'type': 'request', 'command': cmd}
    if args is not None: m['arguments'] = args
    b = json.dumps(m).encode()
    p.stdin.write(b'Content-Length: %d\r\n\r\n' % len(b) + b); p.stdin.flush()
    me = seq
    def done():
        ms = msgs()
        if not any(x.get('type') == 'response' and x.get('request_seq') == me for x in ms): return False
        if wait_event:
            idx = max(i for i, x in enumerate(ms) if x.get('type') == 'response' and x.get('request_seq') == me)
            return any(x.get('event') in wait_event for x in ms[idx:])
        return True
    pump(done)
main = d + '/main.src'
req('initialize', {'adapterID': 'kor'})
req('launch', {'project': 'demo.pjt', 'cwd': d, 'stopOnEntry': True}, ['initialized'])
req('setBreakpoints', {'source': {'path': main}, 'breakpoints': [{'line': 13}, {'line': 1}, {'line': 9999}]})
req('setInstructionBreakpoints', {'breakpoints': [{'instructionReference': '0x0010'}, {'instructionReference': 'zz'}]})
req('setExceptionBreakpoints', {'filters': []})
req('configurationDone', None, ['stopped', 'terminated'])
req('threads')
req('stackTrace', {'threadId': 1})
req('scopes', {'frameId': 1})
for r in (1, 2, 3, 4): req('variables', {'variablesReference': r})
req('variables', {'variablesReference': 5, 'start': 0, 'count': 4})
req('variables', {'variablesReference': 77})
req('continue', {'threadId': 1}, ['stopped', 'terminated'])
req('stackTrace', {'threadId': 1})
req('next', {'threadId': 1}, ['stopped', 'terminated'])
req('stepIn', {'threadId': 1}, ['stopped', 'terminated'])
req('stackTrace', {'threadId': 1})
req('stepOut', {'threadId': 1}, ['stopped', 'terminated'])
req('evaluate', {'expression': ' pattern '})
req('evaluate', {'expression': 'nosuch'})
req('evaluate', {'expression': 'A'})
req('evaluate', {'expression': 'R0'})
req('setVariable', {'variablesReference': 1, 'name': 'R0', 'value': '5A'})
req('variables', {'variablesReference': 1})
req('setVariable', {'variablesReference': 1, 'name': 'A', 'value': '5A'})
req('setVariable', {'variablesReference': 1, 'name': 'A', 'value': '1FF'})
req('setVariable', {'variablesReference': 4, 'name': 'x', 'value': '1'})
req('readMemory', {'memoryReference': '0x0000', 'count': 32})
req('readMemory', {'memoryReference': '0x0000', 'offset': 4, 'count': 8})
req('readMemory', {'memoryReference': 'nope:zz', 'count': 8})
req('readMemory', {'memoryReference': 'Data:0x0000', 'count': 16})
req('writeMemory', {'memoryReference': 'Data:0x0000', 'data': 'AQID'})
req('readMemory', {'memoryReference': 'Data:0x0000', 'count': 4})
req('writeMemory', {'memoryReference': '0x0000', 'data': '!!'})
req('disassemble', {'memoryReference': '0x0000', 'instructionCount': 12})
req('disassemble', {'memoryReference': '0x0010', 'instructionOffset': -40, 'instructionCount': 6})
req('gotoTargets', {'source': {'path': main}, 'line': 13})
req('goto', {'threadId': 1, 'targetId': 1}, ['stopped', 'terminated'])
req('goto', {'threadId': 1, 'targetId': 9})
req('pause', {'threadId': 1}, ['stopped'])
req('attach', {})
req('frobnicate', {})
req('stackTrace', 5)
req('launch', {'project': 'demo.pjt'})
req('initialize', {})
req('setBreakpoints', {'source': {'path': main}, 'breakpoints': []})
req('setInstructionBreakpoints', {'breakpoints': []})
req('continue', {'threadId': 1}, ['stopped', 'terminated'])
req('disconnect', {}, ['terminated'])
p.stdin.close(); pump(lambda: p.poll() is not None, 10); p.wait()
open(out, 'wb').write(raw)
print(len(msgs()), 'messages; exit', p.returncode)
