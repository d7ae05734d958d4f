/*
 * Formats the reached speed as a whole number for both notices, so a run at 37.6 times real time
 * reads as 38.
 */
#include "run/run_pace.h"

#include <cstdio>

namespace pasteurizer {

std::string laggingMessage(double achievedScale, double askedScale) {
    char line[200];
    // %.10g keeps an asked scale of 2.5 as it is.
    std::snprintf(line, sizeof line,
                  "run: this PC ticks the run only about %.0f times faster than real time, not the %.10g "
                  "asked for; it runs as fast as it can\n",
                  achievedScale, askedScale);
    return line;
}

std::string laggingTitle(double achievedScale) {
    char title[80];
    std::snprintf(title, sizeof title, "at %.0f× real time, as fast as this PC goes", achievedScale);
    return title;
}

} // namespace pasteurizer
