/* Firmware that goes wrong, for the tests of a board whose firmware stops. One second into the run it
 * does what STOP_BY says:
 *   1 jumps into erased flash (an instruction the MCU cannot run),
 *   2 goes to sleep with interrupts off,
 *   3 lets the watchdog reset it, again and again,
 *   4 calls itself without end: the stack runs down through the RAM in a few microseconds,
 *   5 stores through a wild pointer, far past the RAM.
 *
 *   avr-gcc -mmcu=atmega328p -DF_CPU=16000000UL -DSTOP_BY=1 -Os -o crash.elf stopping_firmware.c
 *
 * With -DPAD_TO_40K (built for the atmega2560) it carries 40 KB of table, more than an Uno's flash.
 */
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <avr/wdt.h>
#include <avr/pgmspace.h>
#include <util/delay.h>

#if STOP_BY == 4
/* Each call keeps a frame of its own, and adds to what the next returns: nothing lets it end. */
static unsigned deeper(unsigned depth) {
    volatile unsigned char frame[8];
    frame[0] = (unsigned char)depth;
    return deeper(depth + 1) + frame[0];
}
volatile unsigned sink;
#endif

#ifdef PAD_TO_40K
__attribute__((used)) const char table1[20000] PROGMEM = {1};
__attribute__((used)) const char table2[20000] PROGMEM = {2};
#endif

int main(void) {
#if STOP_BY == 3
    wdt_enable(WDTO_15MS); /* never reset again: the watchdog fires every 15 ms */
    for (;;) {
    }
#else
    DDRD |= (1 << PD6);
    PORTD |= (1 << PD6); /* the heater on for a second */
    _delay_ms(1000);
#if STOP_BY == 1
    ((void (*)(void))0x3000)(); /* erased flash, far past the program */
#elif STOP_BY == 4
    sink = deeper(0);
#elif STOP_BY == 5
    *(volatile unsigned char *)0xF000 = 0x55; /* the ATmega328P's RAM ends at 0x08FF */
#else
    cli();
    set_sleep_mode(SLEEP_MODE_PWR_DOWN);
    sleep_mode();
#endif
    for (;;) {
    }
#endif
}
