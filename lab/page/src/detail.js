// One bench up close: its live trend, its events and, for the instructor, what steers it.
import uPlot from 'uplot';
import { describeEvent, faultProblem } from './bench.js';

const TREND_WINDOW_S = 5 * 60;
const MARK_COLOURS = { fault: '#d00000', alarm: '#e07000', error: '#d00000', batch: '#2060c0', start: '#208040', check: '#806000' };

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// Draws the bench's marks (events, and fault changes for the instructor) as labelled vertical lines.
function marksPlugin(getMarks) {
  return {
    hooks: {
      draw: [
        (u) => {
          const ctx = u.ctx;
          const { top, height } = u.bbox;
          ctx.save();
          ctx.font = `${Math.round(12 * devicePixelRatio)}px sans-serif`;
          ctx.lineWidth = 2 * devicePixelRatio;
          let row = 0;
          for (const mark of getMarks()) {
            const x = Math.round(u.valToPos(mark.ms / 1000, 'x', true));
            if (x < u.bbox.left || x > u.bbox.left + u.bbox.width) continue;
            ctx.strokeStyle = ctx.fillStyle = MARK_COLOURS[mark.kind] || '#444';
            ctx.beginPath();
            ctx.moveTo(x, top);
            ctx.lineTo(x, top + height);
            ctx.stroke();
            // Labels of marks close together go on rows of their own.
            ctx.fillText(mark.label, x + 4 * devicePixelRatio, top + (14 + 14 * (row++ % 4)) * devicePixelRatio);
          }
          ctx.restore();
        },
      ],
    },
  };
}

// The list items of `events`, newest first, as a person reads them; those not from the bench program marked.
// (Events are not kept by the broker: the page has those since it opened.)
function eventItems(events, none) {
  const items = events.map((event) => {
    const { t, what, text } = describeEvent(event);
    const item = el('li', `event event-${what.replace(/[^a-z-]/gi, '')}${event.forged ? ' event-forged' : ''}`);
    item.dataset.receivedMs = String(event.receivedMs);
    item.append(el('span', 'event-t', t), el('span', 'event-kind', what), el('span', 'event-rest', text));
    if (event.forged) {
      item.title = 'not from the bench program: it came while the bench was away from the broker';
      item.append(el('span', 'forged-note', 'not from the bench program'));
    }
    return item;
  });
  if (!items.length) items.push(el('li', 'event-none', none));
  return items;
}

export class Detail {
  // commands: { send(benchName, action), fault(benchName, text) -> null or why it was not sent,
  //            clearFaults(benchName) }
  constructor(root, commands) {
    this.root = root;
    this.commands = commands;
    this.bench = null;
    this.instructor = false;
    this.plot = null;
    this.lastPlotMs = 0;
    this.build();
  }

  build() {
    const r = this.root;
    r.replaceChildren();
    const head = el('div', 'detail-head');
    this.title = el('h2', 'detail-title');
    const close = el('button', 'close', 'Close');
    close.type = 'button';
    close.addEventListener('click', () => this.close());
    head.append(this.title, close);
    this.summary = el('div', 'detail-summary');
    this.controls = el('div', 'controls');
    this.controls.hidden = true;
    const buttons = el('div', 'control-buttons');
    this.buttons = {};
    for (const [action, label] of [
      ['start', 'START'],
      ['pause', 'Pause'],
      ['resume', 'Resume'],
      ['step', 'Step'],
      ['reset', 'Reset'],
    ]) {
      const b = el('button', `command command-${action}`, label);
      b.type = 'button';
      b.dataset.action = action;
      b.addEventListener('click', () => this.commands.send(this.bench.name, action));
      this.buttons[action] = b;
      buttons.append(b);
    }
    const faultForm = el('form', 'fault-form');
    const faultLabel = el('label', '', 'Fault ');
    this.faultInput = el('input', 'fault-input');
    this.faultInput.name = 'fault';
    this.faultInput.placeholder = 'd3=stuck0@when:level >= 10';
    this.faultInput.autocomplete = 'off';
    this.faultInput.spellcheck = false;
    faultLabel.append(this.faultInput);
    const arm = el('button', 'arm', 'Arm');
    arm.type = 'submit';
    const clear = el('button', 'clear-faults', 'Clear faults');
    clear.type = 'button';
    clear.addEventListener('click', () => {
      this.commands.clearFaults(this.bench.name);
      this.faultMessage.textContent = 'asked to clear every fault';
    });
    this.faultMessage = el('div', 'fault-message');
    faultForm.addEventListener('submit', (e) => {
      e.preventDefault();
      const text = this.faultInput.value.trim();
      const problem = faultProblem(text, this.bench.faults) ?? this.commands.fault(this.bench.name, text);
      this.faultMessage.classList.toggle('bad', Boolean(problem));
      if (problem) {
        this.faultMessage.textContent = problem;
        return;
      }
      this.faultMessage.textContent = `asked to arm ${text}`;
    });
    faultForm.append(faultLabel, arm, clear);
    this.faultsArmed = el('div', 'faults-armed');
    this.controls.append(buttons, faultForm, this.faultMessage, this.faultsArmed);
    this.trend = el('div', 'trend');
    const eventsHead = el('h3', '', 'Events');
    this.eventList = el('ol', 'events');
    this.serialHead = el('h3', '', 'Serial line');
    this.serialList = el('ol', 'events serial-lines');
    r.append(head, this.summary, this.controls, this.trend, eventsHead, this.eventList, this.serialHead, this.serialList);
  }

  setInstructor(instructor) {
    this.instructor = instructor;
    this.controls.hidden = !instructor;
  }

  open(bench) {
    this.bench = bench;
    this.root.hidden = false;
    this.title.textContent = bench.name;
    this.faultMessage.textContent = '';
    this.eventsShown = undefined;
    this.serialShown = undefined;
    if (this.plot) this.plot.destroy();
    const width = Math.max(280, this.trend.clientWidth || this.root.clientWidth - 32);
    this.plot = new uPlot(
      {
        width,
        height: Math.round(Math.min(360, Math.max(200, width * 0.4))),
        cursor: { drag: { x: false, y: false } },
        legend: { live: false },
        scales: { x: { time: true }, F: { auto: false, range: [0, 220] }, level: { auto: false, range: [0, 22] } },
        axes: [
          {},
          { scale: 'F', label: '°F' },
          { scale: 'level', side: 1, label: 'level', grid: { show: false } },
        ],
        series: [
          {},
          { label: 'temperature °F', scale: 'F', stroke: '#d04020', width: 2 },
          { label: 'level', scale: 'level', stroke: '#2060c0', width: 2, fill: 'rgba(32,96,192,0.12)' },
        ],
        plugins: [marksPlugin(() => (this.bench ? this.bench.marks : []))],
      },
      [[], [], []],
      this.trend,
    );
    this.update(Date.now(), true);
  }

  close() {
    this.root.hidden = true;
    this.bench = null;
    if (this.plot) this.plot.destroy();
    this.plot = null;
  }

  update(nowMs, force) {
    const b = this.bench;
    if (!b) return;
    const s = b.state;
    const dropped = s && s.dropped ? Number(s.dropped.serial) + Number(s.dropped.queue) + Number(s.dropped.offline) : 0;
    this.summary.textContent = s
      ? `${b.isOnline(nowMs) ? (s.paused ? 'paused' : 'online') : 'offline'} · run ${b.runSeconds(nowMs).toFixed(1)} s · ` +
        `tick ${s.tick} · port ${s.port} · pasteurizing ${s.seconds} s` +
        (dropped
          ? ` · ${dropped} events dropped (${s.dropped.serial} serial lines over the rate, ${s.dropped.queue} for a full ` +
            `queue, ${s.dropped.offline} while away from the broker)`
          : '')
      : b.status;
    if (this.instructor && s) {
      this.buttons.pause.disabled = Boolean(s.paused);
      this.buttons.resume.disabled = !s.paused;
      this.buttons.step.disabled = !s.paused;
    }
    const faults = b.faults ?? [];
    this.faultsArmed.textContent = faults.length ? `armed: ${faults.join(', ')}` : 'no faults armed';
    const forgedNow = b.forgedMs;
    if (this.eventsShown !== (b.events[0] ?? null) || this.forgedShown !== forgedNow) {
      this.eventsShown = b.events[0] ?? null;
      this.forgedShown = forgedNow;
      this.eventList.replaceChildren(...eventItems(b.events, 'none since this page opened'));
    }
    if (this.serialShown !== (b.serial[0] ?? null) || this.serialForgedShown !== forgedNow) {
      this.serialShown = b.serial[0] ?? null;
      this.serialForgedShown = forgedNow;
      this.serialList.replaceChildren(...eventItems(b.serial, 'no line since this page opened'));
    }
    // The trend at most four times a second: redrawing it is the page's largest cost.
    if (this.plot && (force || nowMs - this.lastPlotMs >= 250)) {
      this.lastPlotMs = nowMs;
      const h = b.history;
      const xs = h.ms.map((ms) => ms / 1000);
      this.plot.batch(() => {
        this.plot.setData([xs, h.temperature, h.level], false);
        // The last minutes, or as far back as the page has seen the bench.
        const from = Math.max(nowMs / 1000 - TREND_WINDOW_S, xs.length ? xs[0] : nowMs / 1000 - 10);
        this.plot.setScale('x', { min: from, max: nowMs / 1000 });
      });
      this.trend.dataset.drawnMs = String(nowMs);
    }
  }

  resize() {
    if (this.plot && this.trend.clientWidth) {
      this.plot.setSize({ width: this.trend.clientWidth, height: this.plot.height });
    }
  }
}
