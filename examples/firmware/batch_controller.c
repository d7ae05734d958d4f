/* The batch on an Arduino Uno, in C with avr-libc: fill to the level sensor, heat to the high limit,
 * chill to the low limit, drain; START begins a batch. Each step is told on the serial line.
 *
 *   avr-gcc -mmcu=atmega328p -DF_CPU=16000000UL -Os -o batch_controller.elf batch_controller.c
 *   avr-objcopy -O ihex -R .eeprom batch_controller.elf batch_controller.hex
 *   pasteurizer-sim --headless --port avr:batch_controller.hex --speed max --until batch \
 *                   --check examples/checks/batch.toml
 *
 * Built with -DHEAT_PAST_THE_LIMIT it keeps heating past the high limit: the faulty controller the
 * checks must catch. Built with -DNEVER_STOPS_THE_PUMP it leaves the drain pump running once the tank
 * is empty, and never says "batch done".
 */
#include <avr/io.h>
#include <util/delay.h>

/* Outputs on PORTD, active high: D4 drain pump, D5 inlet valve, D6 heater, D7 chiller. */
#define DRAIN_PUMP (1 << PD4)
#define INLET_VALVE (1 << PD5)
#define HEATER (1 << PD6)
#define CHILLER (1 << PD7)
/* Inputs on PORTB: pin 8 START, pin 10 the temperature limit, pin 11 the level sensor. */
#define START (1 << PB0)
#define HOT (1 << PB2)
#define FULL (1 << PB3)

enum step { WAITING, FILLING, HEATING, CHILLING, DRAINING };

static void serial_begin(void) {
    const unsigned divisor = F_CPU / 16 / 9600 - 1;
    UBRR0H = (unsigned char)(divisor >> 8);
    UBRR0L = (unsigned char)divisor;
    UCSR0B = (1 << TXEN0);
    UCSR0C = (1 << UCSZ01) | (1 << UCSZ00);
}

static void serial_print(const char* text) {
    for (; *text != '\0'; ++text) {
        while ((UCSR0A & (1 << UDRE0)) == 0) {
        }
        UDR0 = (unsigned char)*text;
    }
}

int main(void) {
    static const char* const told[] = {"batch done\n", "filling\n", "heating\n", "chilling\n",
                                       "draining\n"};
    enum step step = WAITING;
    unsigned char start_before = 0;
    DDRD |= DRAIN_PUMP | INLET_VALVE | HEATER | CHILLER;
    serial_begin();
    serial_print("batch controller ready\n");
    for (;;) {
        const unsigned char in = PINB;
        const unsigned char start = (in & START) != 0;
        const enum step was = step;
        switch (step) {
        case WAITING:
            if (start && !start_before) {
                step = FILLING;
            }
            break;
        case FILLING:
            if (in & FULL) {
                step = HEATING;
            }
            break;
        case HEATING:
#ifndef HEAT_PAST_THE_LIMIT
            if (in & HOT) {
                step = CHILLING;
            }
#endif
            break;
        case CHILLING:
            if (!(in & HOT)) {
                step = DRAINING;
            }
            break;
        case DRAINING:
#ifndef NEVER_STOPS_THE_PUMP
            if (!(in & FULL)) {
                step = WAITING;
            }
#endif
            break;
        }
        start_before = start;
        PORTD = (unsigned char)((PORTD & 0x0F) | (step == DRAINING ? DRAIN_PUMP : 0) |
                                (step == FILLING ? INLET_VALVE : 0) | (step == HEATING ? HEATER : 0) |
                                (step == CHILLING ? CHILLER : 0));
        if (step != was) {
            serial_print(told[step]);
        }
        _delay_ms(10);
    }
}
