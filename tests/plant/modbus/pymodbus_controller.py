"""A controller program written against pymodbus, run by the batch test.

It drives one batch through the simulator's Modbus server: wait for the START pulse, fill to the level
sensor, heat to the temperature limit, chill until the limit clears, drain until the level sensor
clears. After every scan it prints "scan" and waits for a line on standard input, so that the test can
step the plant once between two scans. Transitions are printed as "phase NAME"; the last line is
"done" followed by what it saw.
"""

import sys

from pymodbus.client import ModbusTcpClient

PUMP, VALVE, HEATER, CHILLER = range(4)
OUTPUTS = {"wait": None, "fill": VALVE, "heat": HEATER, "cool": CHILLER, "drain": PUMP, "done": None}


def signed(word):
    return word - 0x10000 if word & 0x8000 else word


def checked(response):
    if response.isError():
        raise RuntimeError(f"request refused: {response}")
    return response


def main():
    port = int(sys.argv[1])
    client = ModbusTcpClient("127.0.0.1", port=port, timeout=5)
    if not client.connect():
        print("error cannot connect", flush=True)
        return 1
    phase = "wait"
    start_seen = 0
    max_level, max_temperature, min_temperature = 0, -32768, 32767
    for _ in range(2000):
        inputs = checked(client.read_discrete_inputs(0, 8, slave=1)).bits[:8]
        level, temperature, _seconds = checked(client.read_input_registers(1, 3, slave=1)).registers
        temperature = signed(temperature)
        max_level = max(max_level, level)
        if phase != "wait":
            max_temperature = max(max_temperature, temperature)
            min_temperature = min(min_temperature, temperature)
        before = phase
        if phase == "wait" and inputs[0]:
            start_seen, phase = 1, "fill"
        elif phase == "fill" and inputs[3]:
            phase = "heat"
        elif phase == "heat" and inputs[2]:
            phase = "cool"
        elif phase == "cool" and not inputs[2]:
            phase = "drain"
        elif phase == "drain" and not inputs[3]:
            phase = "done"
        if phase != before:
            print("phase", phase, flush=True)
        coils = [False] * 4
        if OUTPUTS[phase] is not None:
            coils[OUTPUTS[phase]] = True
        checked(client.write_coils(0, coils, slave=1))
        print("scan", flush=True)
        if not sys.stdin.readline():
            return 1
        if phase == "done":
            break
    registers = checked(client.read_input_registers(0, 4, slave=1)).registers
    inputs = checked(client.read_discrete_inputs(0, 8, slave=1)).bits[:8]
    input_byte = sum(1 << bit for bit, on in enumerate(inputs) if on)
    client.close()
    print("done", start_seen, max_level, max_temperature, min_temperature,
          registers[0], registers[1], signed(registers[2]), registers[3], input_byte, flush=True)
    return 0 if phase == "done" else 1


if __name__ == "__main__":
    sys.exit(main())
