/* Two ways to wait, for the benchmark: busy-waiting in _delay_ms loops, or (with -DSLEEPING) sleeping
 * in idle mode between the ticks of timer 0's overflow interrupt. Both toggle the heater now and then.
 */
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <util/delay.h>

#ifdef SLEEPING
volatile unsigned char ticks;
ISR(TIMER0_OVF_vect) { ++ticks; }
#endif

int main(void) {
    DDRD |= (1 << PD6);
#ifdef SLEEPING
    TCCR0B = (1 << CS02) | (1 << CS00); /* clock / 1024: an overflow every 16.4 ms */
    TIMSK0 = (1 << TOIE0);
    sei();
    set_sleep_mode(SLEEP_MODE_IDLE);
    for (;;) {
        sleep_mode();
        if ((ticks & 31) == 0) {
            PORTD ^= (1 << PD6);
        }
    }
#else
    for (;;) {
        _delay_ms(500);
        PORTD ^= (1 << PD6);
    }
#endif
}
