/* Serial echo: sends back every byte it receives on the serial line, as Serial.read() and
 * Serial.write() would in a sketch. Bytes come in on the receive interrupt into a small ring, shorter
 * than a line, and go out from the main loop; "echo ready" tells that the receiver is on.
 *
 *   avr-gcc -mmcu=atmega328p -DF_CPU=16000000UL -Os -o serial_echo.elf serial_echo.c
 *   avr-objcopy -O ihex -R .eeprom serial_echo.elf serial_echo.hex
 *   pasteurizer-sim --port avr:serial_echo.hex
 *
 * Type a line into the window's serial monitor (Ctrl+Shift+M) and it comes back.
 */
#include <avr/interrupt.h>
#include <avr/io.h>

#define RING 16 /* a power of two */

static volatile unsigned char ring[RING];
static volatile unsigned char head;
static unsigned char tail;

ISR(USART_RX_vect) {
    const unsigned char byte = UDR0;
    if ((unsigned char)(head - tail) < RING) {
        ring[head % RING] = byte;
        ++head;
    }
}

static void serial_write(unsigned char byte) {
    while ((UCSR0A & (1 << UDRE0)) == 0) {
    }
    UDR0 = byte;
}

int main(void) {
    const unsigned divisor = F_CPU / 16 / 9600 - 1;
    UBRR0H = (unsigned char)(divisor >> 8);
    UBRR0L = (unsigned char)divisor;
    UCSR0C = (1 << UCSZ01) | (1 << UCSZ00);
    UCSR0B = (1 << TXEN0) | (1 << RXEN0) | (1 << RXCIE0);
    sei();
    for (const char* text = "echo ready\n"; *text != '\0'; ++text) {
        serial_write((unsigned char)*text);
    }
    for (;;) {
        if (head != tail) {
            const unsigned char byte = ring[tail % RING];
            ++tail;
            serial_write(byte);
        }
    }
}
