// One bench as the page knows it: its status, its latest state, when its controller last changed something,
// its trend, its events and (for the instructor) its armed faults. No DOM here.

export const OUTPUTS = ['pump', 'valve', 'heater', 'chiller'];
export const INPUTS = ['d0', 'd1', 'd2', 'd3', 'd4', 'd5', 'd6', 'd7'];
export const LEVEL_MAX = 22;
// A bench publishes its state at least every 10 s; one silent for longer than this is shown as offline too.
export const SILENT_MS = 25000;
const HISTORY_MS = 10 * 60 * 1000;
const HISTORY_POINTS = 4000;
const EVENTS_KEPT = 200;
// A firmware's serial lines are kept apart, so that a chatty sketch pushes no other event out.
const SERIAL_KEPT = 100;
// The most faults a run holds armed and waiting (the bench refuses more).
export const MOST_ARMED = 32;
// How long a tile shows that events on its bench's topics were not the bench program's.
export const FORGED_SHOWN_MS = 10 * 60 * 1000;
// Slack around the time a bench was away from the broker, for the network's delays.
export const AWAY_SLACK_MS = 1000;

// What the controller did: its outputs, the plant's inputs to it and the level. A temperature that drifts
// while the controller holds its outputs is no change of the controller's.
function signature(state) {
  return [...OUTPUTS, ...INPUTS, 'level'].map((key) => state[key]).join(',');
}

export class Bench {
  constructor(name) {
    this.name = name;
    this.status = 'unknown'; // 'online' | 'offline' | 'unknown' (no status seen yet)
    this.state = null;
    this.lastMessageMs = 0;
    this.lastChangeMs = null;
    this.signature = null;
    this.events = []; // newest first, each with receivedMs, and forged: true when not the bench program's
    this.serial = []; // the firmware's serial lines, newest first, kept apart
    this.forgedMs = null; // when events were last found that were not the bench program's
    this.key = null; // the key the instructor seals this bench's faults to (base64); null: not told
    this.stateMs = 0; // when the latest state came
    this.faults = null; // the armed faults, as the bench last told the instructor; null: not known
    this.marks = []; // {ms, label, kind}: events and fault changes drawn on the trend
    this.history = { ms: [], t: [], temperature: [], level: [] };
  }

  setStatus(text, nowMs) {
    this.status = text === 'online' ? 'online' : 'offline';
    if (this.status === 'online') this.lastMessageMs = nowMs;
  }

  applyState(state, nowMs) {
    this.state = state;
    this.stateMs = nowMs;
    this.lastMessageMs = nowMs;
    const sig = signature(state);
    if (sig !== this.signature) {
      this.signature = sig;
      this.lastChangeMs = nowMs;
    }
    const h = this.history;
    h.ms.push(nowMs);
    h.t.push(Number(state.t));
    h.temperature.push(Number(state.temperature));
    h.level.push(Number(state.level));
    let drop = 0;
    while (drop < h.ms.length && (nowMs - h.ms[drop] > HISTORY_MS || h.ms.length - drop > HISTORY_POINTS)) drop++;
    if (drop > 0) for (const key of Object.keys(h)) h[key].splice(0, drop);
  }

  addEvent(event, nowMs) {
    if (event.kind === 'reconnected') {
      this.markForged(nowMs, Number(event.away) || 0);
      return;
    }
    const serial = event.kind === 'serial';
    const list = serial ? this.serial : this.events;
    list.unshift({ ...event, receivedMs: nowMs });
    const kept = serial ? SERIAL_KEPT : EVENTS_KEPT;
    if (list.length > kept) list.length = kept;
    if (['start', 'batch', 'alarm', 'error', 'check'].includes(event.kind)) this.addMark(nowMs, event.kind, event.kind);
  }

  // The bench is back on the broker after `awaySeconds` away: whatever came on its topics meanwhile came from
  // another connection with its user name, not from the bench program.
  markForged(nowMs, awaySeconds) {
    const from = nowMs - awaySeconds * 1000 - AWAY_SLACK_MS;
    let found = 0;
    for (const event of [...this.events, ...this.serial]) {
      if (event.receivedMs >= from && !event.forged) {
        event.forged = true;
        found++;
      }
    }
    if (found) {
      this.forgedMs = nowMs;
      this.addMark(nowMs, `${found} events not from the bench`, 'error');
    }
    return found;
  }

  // Events not from the bench program were found within FORGED_SHOWN_MS.
  showsForged(nowMs) {
    return this.forgedMs !== null && nowMs - this.forgedMs <= FORGED_SHOWN_MS;
  }

  setFaults(list, nowMs) {
    const before = JSON.stringify(this.faults ?? []);
    this.faults = Array.isArray(list) ? list.map(String) : [];
    if (JSON.stringify(this.faults) !== before) {
      this.addMark(nowMs, this.faults.length ? 'fault ' + this.faults.join(', ') : 'faults cleared', 'fault');
    }
  }

  addMark(ms, label, kind) {
    this.marks.push({ ms, label, kind });
    const oldest = ms - HISTORY_MS;
    while (this.marks.length && this.marks[0].ms < oldest) this.marks.shift();
  }

  // Online: its status says so and it has spoken within SILENT_MS.
  isOnline(nowMs) {
    return this.status !== 'offline' && this.state !== null && nowMs - this.lastMessageMs <= SILENT_MS;
  }

  // Idle: nothing to expect of the controller: paused, offline, or an empty vessel with every output off
  // (waiting for START).
  isIdle(nowMs) {
    const s = this.state;
    if (!s || !this.isOnline(nowMs) || s.paused) return true;
    return OUTPUTS.every((key) => !s[key]) && Number(s.level) === 0;
  }

  // How fast the run goes against the wall: its seconds per wall second over the last states (1 until known).
  runRate() {
    const h = this.history;
    const last = h.ms.length - 1;
    let old = last;
    while (old > 0 && h.ms[last] - h.ms[old] < 2000) old--;
    const wall = (h.ms[last] - h.ms[old]) / 1000;
    if (last < 0 || wall < 2 || !(h.t[last] >= h.t[old])) return 1;
    return Math.min(10000, (h.t[last] - h.t[old]) / wall);
  }

  // The run's seconds now: the newest the bench told (its state, or an event after it), and while it runs,
  // the time since at the run's pace.
  runSeconds(nowMs) {
    const s = this.state;
    if (!s) return null;
    let t = Number(s.t);
    let at = this.stateMs;
    for (const event of [this.events[0], this.serial[0]]) {
      if (event && !event.forged && Number(event.t) > t && event.receivedMs >= this.stateMs) {
        t = Number(event.t);
        at = event.receivedMs;
      }
    }
    if (s.paused || !this.isOnline(nowMs)) return t;
    return t + (Math.max(0, nowMs - at) / 1000) * this.runRate();
  }

  // Seconds since the controller last changed something: by the bench's own account (the state's "changed",
  // in the run's seconds) where it gives one, so that a page opened late knows; else since the page saw it.
  secondsSinceChange(nowMs) {
    const s = this.state;
    if (s && typeof s.changed === 'number' && typeof s.t === 'number') {
      const ran = s.t - s.changed + (s.paused ? 0 : (Math.max(0, nowMs - this.stateMs) / 1000) * this.runRate());
      return Math.max(0, Math.floor(ran));
    }
    return this.lastChangeMs !== null ? Math.max(0, Math.floor((nowMs - this.lastChangeMs) / 1000)) : null;
  }

  isStuck(nowMs, stuckSeconds) {
    const since = this.secondsSinceChange(nowMs);
    return since !== null && since >= stuckSeconds && !this.isIdle(nowMs);
  }
}

// Bench names in the order a person counts them: bench-2 before bench-10.
export function byName(a, b) {
  return a.localeCompare(b, undefined, { numeric: true, sensitivity: 'base' });
}

// The fault grammar's outline, so a mistyped fault is told at once; the bench checks it in full.
const FAULT_RE =
  /^(d[0-7]|pump|valve|heater|chiller)=(stuck0|stuckoff|off|stuck1|stuckon|on|delay|invert|intermittent|ok|clear|leak|weak|jammed|chatter|noise)(:[^@\s]+)?(@.+)?$/i;

// How many of a bench's faults are armed and waiting (those with their moment, "d3=stuck0@20000ms").
export function armedWaiting(faults) {
  return (faults ?? []).filter((fault) => String(fault).includes('@')).length;
}

// One event as a person reads it: when (the run's seconds), what, and the rest in words.
export function describeEvent(event) {
  const t = typeof event.t === 'number' ? `${event.t.toFixed(2)} s` : '';
  const on = (flag) => (flag ? 'on' : 'off');
  switch (event.kind) {
    case 'start':
      return { t, what: 'START', text: 'START pressed' };
    case 'batch':
      return { t, what: 'batch', text: `batch ${event.batch} ended` };
    case 'alarm':
      return { t, what: 'alarm', text: `${String(event.name).toUpperCase()} ${on(event.on)}` };
    case 'pause':
      return { t, what: 'pause', text: 'paused' };
    case 'resume':
      return { t, what: 'resume', text: 'running again' };
    case 'error':
      return { t, what: 'error', text: `Error ${event.number}: ${event.text}` };
    case 'check':
      return {
        t,
        what: 'check',
        text: event.passed ? `"${event.name}" passed` : `"${event.name}" FAILED: ${event.text}`,
      };
    case 'serial': {
      const dropped = Number(event.dropped) > 0 ? ` (after ${event.dropped} lines the bench left out)` : '';
      return { t, what: 'serial', text: `${event.text}${dropped}` };
    }
    default:
      return { t, what: String(event.kind), text: '' };
  }
}

export function faultProblem(text, faults = []) {
  if (armedWaiting(faults) >= MOST_ARMED) {
    return `the bench holds ${MOST_ARMED} armed faults, the most it takes: clear faults first`;
  }
  const fault = text.trim();
  if (!fault) return 'type a fault, such as d3=stuck0 or heater=stuckon@30s';
  if (fault.length > 200) return 'a fault is at most 200 characters';
  if (!FAULT_RE.test(fault)) {
    if (!/^[^=]+=/.test(fault)) return `"${fault}": a fault is LINE=KIND, such as d3=stuck0`;
    const line = fault.split('=')[0];
    if (!/^(d[0-7]|pump|valve|heater|chiller)$/i.test(line)) {
      return `"${fault}": no line "${line}" (the lines: d0 … d7, pump, valve, heater, chiller)`;
    }
    return `"${fault}": unknown fault (stuck0, stuck1, delay:N, invert, intermittent:SHARE, ok; see the faults guide)`;
  }
  return null;
}
