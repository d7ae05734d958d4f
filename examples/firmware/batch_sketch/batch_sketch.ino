// The batch on an Arduino Uno, as a sketch: fill to the level sensor, heat to the high limit, chill to
// the low limit, drain; START begins a batch. Each step is told on the serial line.
//
// Build it in the Arduino IDE (Sketch > Export Compiled Binary) or with arduino-cli or arduino-mk
// (make in this folder), then:
//   pasteurizer-sim --port avr:build-uno/batch_sketch.hex

const int DRAIN_PUMP = 4;
const int INLET_VALVE = 5;
const int HEATER = 6;
const int CHILLER = 7;
const int START = 8;
const int HOT = 10;  // the temperature limit
const int FULL = 11; // the level sensor

enum Step { WAITING, FILLING, HEATING, CHILLING, DRAINING };
Step step = WAITING;
bool startBefore = false;

void setup() {
  pinMode(DRAIN_PUMP, OUTPUT);
  pinMode(INLET_VALVE, OUTPUT);
  pinMode(HEATER, OUTPUT);
  pinMode(CHILLER, OUTPUT);
  pinMode(START, INPUT);
  pinMode(HOT, INPUT);
  pinMode(FULL, INPUT);
  Serial.begin(9600);
  Serial.println("batch sketch ready");
}

void loop() {
  const bool start = digitalRead(START) == HIGH;
  const bool hot = digitalRead(HOT) == HIGH;
  const bool full = digitalRead(FULL) == HIGH;
  const Step was = step;
  switch (step) {
  case WAITING:
    if (start && !startBefore) step = FILLING;
    break;
  case FILLING:
    if (full) step = HEATING;
    break;
  case HEATING:
    if (hot) step = CHILLING;
    break;
  case CHILLING:
    if (!hot) step = DRAINING;
    break;
  case DRAINING:
    if (!full) step = WAITING;
    break;
  }
  startBefore = start;
  digitalWrite(DRAIN_PUMP, step == DRAINING ? HIGH : LOW);
  digitalWrite(INLET_VALVE, step == FILLING ? HIGH : LOW);
  digitalWrite(HEATER, step == HEATING ? HIGH : LOW);
  digitalWrite(CHILLER, step == CHILLING ? HIGH : LOW);
  if (step != was) {
    static const char* const told[] = {"batch done", "filling", "heating", "chilling", "draining"};
    Serial.println(told[step]);
  }
  delay(10);
}
