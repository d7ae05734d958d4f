/* Firmware with the mistakes that do not stop the MCU but that the bench cannot show, for the tests of
 * what the simulator tells about them. MISTAKE says which:
 *   1 wires the drain pump to pin 2 and the inlet valve to pin 3 (the bench's are pins 4 and 5), and
 *     opens the valve at START: the plant never fills;
 *   2 prints without turning the UART's transmitter on, as a sketch without Serial.begin() does: the
 *     first byte goes nowhere, and the firmware waits for ever for room to send the next;
 *   3 prints control characters, which a terminal would obey: it clears the screen, sets the title,
 *     and a NUL sits in the middle of a line.
 *
 *   avr-gcc -mmcu=atmega328p -DF_CPU=16000000UL -DMISTAKE=1 -Os -o valve_on_pin_3.elf careless_firmware.c
 */
#include <avr/io.h>

static void serial_begin(void) {
    const unsigned divisor = F_CPU / 16 / 9600 - 1;
    UBRR0H = (unsigned char)(divisor >> 8);
    UBRR0L = (unsigned char)divisor;
    UCSR0B = (1 << TXEN0);
    UCSR0C = (1 << UCSZ01) | (1 << UCSZ00);
}

static void serial_put(unsigned char byte) {
    while ((UCSR0A & (1 << UDRE0)) == 0) {
    }
    UDR0 = byte;
}

static void serial_print(const char* text) {
    for (; *text != '\0'; ++text) {
        serial_put((unsigned char)*text);
    }
}

int main(void) {
#if MISTAKE == 1
    DDRD |= (1 << PD2) | (1 << PD3);
    serial_begin();
    serial_print("valve on pin 3\n");
    while ((PINB & (1 << PB0)) == 0) { /* START on pin 8 */
    }
    PORTD |= (1 << PD3);
#elif MISTAKE == 2
    serial_print("ready\n");
#else
    serial_begin();
    serial_print("\x1b]0;owned\a\x1b[2Jcleared\n");
    serial_print("A");
    serial_put('\0');
    serial_print("B\n");
#endif
    for (;;) {
    }
}
