/* A small EA in C: one broker terminal's side of the desk's protocol, through libquorvel_link.
 * It tells the desk its account, asks its loop time, and then, round after round, quotes, asks
 * for work, executes the leg it is handed (here at once, at the trigger price) and, once that
 * leg is open, asks whether to close it, closes it and reports the close. It ends when its leg
 * is closed (exit code 0), or after 30 seconds without (1).
 *
 *   example_ea SOCKET EA_ID OFFSET
 *
 * SOCKET is the desk's socket; OFFSET is added to its prices (in points) until its leg is open.
 * docs/protocol.md shows this file whole; the test CLink.ExampleEA runs two copies against the
 * desk (tests/c/run_example_ea.sh) and checks that the two texts are the same. */
#define _POSIX_C_SOURCE 200809L /* nanosleep */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "quorvel_link.h"

enum {
    WM_APP = 0x8000,
    NEW_DATA_BID = WM_APP + 400,          /* EA ID, bid in points: answers 2 */
    NEW_DATA_ASK = WM_APP + 401,          /* EA ID, ask in points: answers 1 */
    NEW_DATA_ACCOUNT = WM_APP + 403,      /* EA ID, account number: answers 4 */
    DATA_COMPLETE = WM_APP + 404,         /* EA ID: the quote is complete; answers 5 */
    ORDER_QUESTION = WM_APP + 500,        /* EA ID: the OrderID to execute now, or -1 */
    GET_ORDER_TYPE = WM_APP + 501,        /* OrderID: 1 buy, 2 sell */
    GET_ORDER_LOTS = WM_APP + 502,        /* OrderID: lots x 100 */
    ORDER_OPENED = WM_APP + 503,          /* OrderID, ticket */
    ORDER_CLOSED = WM_APP + 504,          /* OrderID */
    ORDER_OPEN_PRICE = WM_APP + 506,      /* OrderID, fill in points */
    ORDER_CLOSE_QUESTIONS = WM_APP + 507, /* OrderID: 0 wait, 1 close, 2 close as the leading leg */
    ORDER_CLOSE_PRICE = WM_APP + 508,     /* OrderID, close price in points */
    ORDER_PROFIT_LOSS = WM_APP + 509,     /* OrderID, money x 100000 */
    GET_TRIGGER_PRICE = WM_APP + 513,     /* OrderID: the price that triggered it, in points */
    GET_EA_LOOP_TIME = WM_APP + 600,      /* milliseconds between two rounds */
};

static quorvel_link* desk;

/* Sends one message and returns the desk's answer; a broken link ends the EA. */
static int32_t call(int32_t msg, int32_t wparam, int32_t lparam) {
    int32_t result = 0;
    if (quorvel_link_call(desk, msg, wparam, lparam, &result) != 0) {
        fprintf(stderr, "example_ea: %s\n", quorvel_link_error(desk));
        exit(1);
    }
    return result;
}

static void sleep_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: example_ea SOCKET EA_ID OFFSET\n");
        return 2;
    }
    const int32_t ea = atoi(argv[2]), offset = atoi(argv[3]);
    char error[256];
    desk = quorvel_link_connect(argv[1], NULL, error, sizeof error);
    if (!desk) {
        fprintf(stderr, "example_ea: %s\n", error);
        return 1;
    }
    call(NEW_DATA_ACCOUNT, ea, 5550000 + ea);
    long loop_ms = call(GET_EA_LOOP_TIME, 0, 0);
    if (loop_ms < 10 || loop_ms > 1000) loop_ms = 200;

    int32_t leg = -1, type = 0, lots = 0, open_price = 0;
    for (long waited = 0; waited < 30000; waited += loop_ms) {
        /* A complete quote around 1.10000, two points wide. */
        const int32_t bid = 110000 + (leg < 0 ? offset : 0), ask = bid + 2;
        if (call(NEW_DATA_BID, ea, bid) != 2 || call(NEW_DATA_ASK, ea, ask) != 1 ||
            call(DATA_COMPLETE, ea, 0) != 5) {
            fprintf(stderr, "example_ea: a quote was not acknowledged\n");
            return 1;
        }
        if (leg < 0) {
            const int32_t id = call(ORDER_QUESTION, ea, 0);
            if (id > 0) {
                type = call(GET_ORDER_TYPE, id, 0);
                lots = call(GET_ORDER_LOTS, id, 0);
                open_price = call(GET_TRIGGER_PRICE, id, 0);
                /* A real EA sends the order to its broker here and reports what it got. */
                call(ORDER_OPENED, id, 1000 + ea);
                call(ORDER_OPEN_PRICE, id, open_price);
                leg = id;
                printf("EA %d: leg %d opened: %s %.2f lots at %.5f\n", ea, leg, type == 1 ? "buy" : "sell",
                       lots / 100.0, open_price / 100000.0);
            }
        } else if (call(ORDER_CLOSE_QUESTIONS, leg, 0) != 0) {
            /* A buy leg closes at the bid, a sell leg at the ask. */
            const int32_t close_price = type == 1 ? bid : ask;
            const int32_t points = type == 1 ? close_price - open_price : open_price - close_price;
            call(ORDER_CLOSED, leg, 0);
            call(ORDER_CLOSE_PRICE, leg, close_price);
            /* One unit of money per point and lot, sent times 100000. */
            call(ORDER_PROFIT_LOSS, leg, points * lots * 1000);
            printf("EA %d: leg %d closed at %.5f: %d points\n", ea, leg, close_price / 100000.0, points);
            quorvel_link_close(desk);
            return 0;
        }
        sleep_ms(loop_ms);
    }
    fprintf(stderr, "example_ea: EA %d: no leg opened and closed within 30 seconds\n", ea);
    quorvel_link_close(desk);
    return 1;
}
