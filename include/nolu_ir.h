/*
 * Public interface of consumerir.default.so for native callers.
 *
 * The platform reaches the transmitter through the module descriptor HMI.
 * Other native components call the functions below directly, by their
 * unmangled names.
 *
 * Threads: every call into the module holds one process-wide lock, so calls
 * from several threads are serialised; a transmit holds it until its
 * pattern has been sent. The settings, the node and the connection slot
 * are still process-wide: a transmit (which opens and closes a connection
 * of its own) during a learning session ends that session's connection,
 * and the session's later calls fail with their usual codes. Keeping
 * learning sessions and transmits apart, and pairing DeviceInit with
 * DeviceExit, is the caller's to arrange.
 *
 * Result codes: 0 is success, a small negative number is a failure; the
 * numbers are fixed per function and listed with each one.
 *
 * Learning a code from a remote, step by step:
 *   1. DeviceInit()            open a connection (reloads the configuration)
 *   2. PowerOn()               power the chip (a no-op unless SPI with power
 *                              management)
 *   3. StartLearning()         arm the receiver
 *   4. GetLearningStatus()     poll until it returns 1 (sleep between polls;
 *                              the caller decides on a timeout)
 *   5. ReadIRFrequency()       learned carrier in Hz (0 when unknown)
 *   6. ReadIRCode(out)         learned durations, see below
 *   7. StopLearning()          disarm the receiver
 *   8. PowerOff()
 *   9. DeviceExit()            close the connection; always call it after a
 *                              DeviceInit that returned 0, also when a step
 *                              in between failed
 *
 * Learned durations are alternating mark and space times in microseconds,
 * one 16-bit value per entry widened to 32 bits. The array given to
 * ReadIRCode must hold NOLU_IR_MAX_LEARNED_ENTRIES (2048) entries.
 */
#ifndef NOLU_IR_H
#define NOLU_IR_H

#include <stdint.h>
#include <stdio.h>

#include "nolu_ir_limits.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NOLU_IR_CONFIG_PATH "/system/etc/nolu_config"
#define NOLU_IR_MAX_LEARNED_ENTRIES NOLU_IR_MAX_PATTERN_ENTRIES

#define NOLU_PROTOCOL_SPI 1
#define NOLU_PROTOCOL_I2C 2
#define NOLU_PROTOCOL_NONE 3

/* Settings filled from the configuration file at every DeviceInit. */
extern int32_t system_clk; /* chip clock in Hz ("SYSTEM_CLK") */
extern int32_t i2c_addr;   /* 7-bit I2C address ("I2C_DEVICE_ADDRESS") */
extern int32_t self_ln_vl; /* "SELF_LEARNING" */
extern int32_t ENABLE_SB;  /* SB mode when exactly 1 ("ENABLE_SB") */

/* ---- Connection ---------------------------------------------------------
 * A connection is the stretch from DeviceInit to DeviceExit: the
 * configuration loaded, the node open, the I2C address set and, in SB mode,
 * the chip's SB control bit set. The chip functions below work only inside
 * one. There is one connection slot per process. */

/* Loads the configuration file and opens the node it names; sets the I2C
 * address on I2C. A node still open from an earlier connection is closed
 * first. Returns 0; -1 the configuration file cannot be opened; -4 the node
 * cannot be opened or its I2C address cannot be set. On failure nothing is
 * left open. */
int irtransmit_slave_init(void);

/* Opens a connection: irtransmit_slave_init, then in SB mode sets bit 0 of
 * the chip's SB control register. Returns 0 (also when the SB control
 * register cannot be read: the connection then stands without the bit); -1
 * irtransmit_slave_init failed; -7 the SB control write failed. On failure
 * nothing is left open. */
int DeviceInit(void);

/* Closes the connection; in SB mode first clears bit 0 of the SB control
 * register. Returns 0 (also when nothing is open, or the SB control
 * register cannot be read); -7 the SB control write failed. The node is
 * closed in every case. */
int DeviceExit(void);

/* Powers the chip on through its driver (IRTX_IOC_WR_POWER), inside a
 * connection. Does nothing and returns 0 unless the chip is on SPI with
 * power management configured; otherwise 0, or -7 the request failed. */
int PowerOn(void);

/* Powers the chip off; as PowerOn otherwise. */
int PowerOff(void);

/* ---- Configuration ------------------------------------------------------ */

/* Looks key up from the current position of stream, the configuration
 * file's lookup rules applied (keys in their order, a line with '#' ends
 * the lookup). Returns the value (0 or more); -1 not found. For
 * "DEVICE_NAME" key must be a writable buffer of 512 bytes: it receives
 * the path and the result is 0. Needs no connection. */
int read_config_file(FILE *stream, char *key);

/* Reads "SELF_LEARNING" from the configuration file on its own, without a
 * connection, and stores it into self_ln_vl. Returns the value, the current
 * self_ln_vl when the file has none, or -1 when the file cannot be
 * opened. */
int self_learning_support(void);

/* ---- Transmission ------------------------------------------------------- */

/* Uploads count tick counts (carrier cycles; the low 16 bits of each) into
 * the chip and starts sending at carrier Hz (its low 16 bits), inside a
 * connection. In SB mode the chip's clock is read first and replaces
 * system_clk. Returns 0; -2 more than 2048 entries (nothing written); -3
 * the clock read failed (SB mode); -7 the carrier cannot be programmed at
 * the chip's clock (divider outside 1..65535; nothing written), the payload
 * length cannot carry the upload in chunks (nothing written: at or below
 * the frame header, or one data byte a chunk for more than 1025 entries,
 * whose chunk at 0x1002 would write the SB control register), or an upload
 * or start frame failed. Does not wait for the pattern to end. */
int SendIR(const uint32_t *ticks, int carrier, int count);

/* Programs the pattern length (total less the frame header), the carrier
 * divider (system_clk / carrier) and the start, on node fd for protocol.
 * Returns 0; -2 a write failed (the rest skipped). */
int start_transmission(int fd, int total, uint16_t carrier, uint16_t protocol);

/* The chip's clock in Hz as the chip reports it (its kHz register times
 * 1000), inside a connection. Returns the clock (0 or more); -3 the read
 * failed. Does not change system_clk. */
int ReadIRSystemFrequency(void);

/* ---- Learning ----------------------------------------------------------- */

/* Arms the chip's receiver on node fd for protocol: control 0, then 2.
 * Returns 0; -2 a control write failed (the second skipped). */
int start_learning(int fd, uint16_t protocol);

/* Disarms the receiver on node fd for protocol: control 0. Returns 0; -2
 * the write failed. */
int stop_learning(int fd, uint16_t protocol);

/* start_learning on the connection's node. Returns 0; -7 it failed (also
 * when there is no connection). */
int StartLearning(void);

/* stop_learning on the connection's node. Returns 0; -7 it failed (also
 * when there is no connection). */
int StopLearning(void);

/* Whether a code has been learned. Returns 1 learned; 0 not yet, and also
 * when the status cannot be read (which the caller cannot tell apart). */
int GetLearningStatus(void);

/* The learned carrier in Hz (low 16 bits of system_clk / the chip's
 * divider), inside a connection; in SB mode the chip's clock is read first
 * and replaces system_clk. Returns the carrier; 0 unknown (divider 0) or
 * the read failed; -3 the clock read failed (SB mode). */
int ReadIRFrequency(void);

/* Reads the learned code into out, which must hold
 * NOLU_IR_MAX_LEARNED_ENTRIES entries: alternating mark and space times in
 * microseconds, one 16-bit value per entry. The chip keeps the code, so the
 * call can be repeated. Returns the number of entries written; -1 the
 * length read failed or the chip holds no code (or more than 4096 bytes);
 * -3 a data read failed or the payload length cannot carry a chunked read,
 * or (SB mode) the clock read after the data failed, in which case out
 * already holds the code. */
int ReadIRCode(uint32_t *out);

/* ---- Bus ----------------------------------------------------------------
 * One transfer on node fd for protocol (NOLU_PROTOCOL_*, any other value is
 * SPI). The chip functions build the frames; these only move bytes. */

/* One request/response exchange: on SPI wlen bytes of buf clocked out and
 * the answer received in place (in SB mode shifted one byte towards the
 * start), on I2C wlen bytes written then rlen read into buf. buf must hold
 * max(wlen, rlen) + 1 bytes. No bus (NOLU_PROTOCOL_NONE): nothing happens.
 * Returns 0; -3 the transfer failed. */
int nolu_read(int fd, unsigned char *buf, int wlen, int rlen,
              uint16_t protocol);

/* One write-only frame of len bytes. Returns 0; -7 the SPI write failed;
 * -10 the I2C write failed or was short. */
int nolu_write(int fd, unsigned char *buf, int len, uint16_t protocol);

/* The SPI exchange behind nolu_read (mode 0, MSB first, 8 bits, 10 MHz set
 * before it). Returns 0; -1 a line setting failed; -6 the transfer
 * failed. */
int irtransmit_spi_read(int fd, unsigned char *buf, int wlen, int rlen);

/* The SPI write behind nolu_write. Returns 0; -1 a line setting failed;
 * -7 the transfer failed. */
int irtransmit_spi_write(int fd, unsigned char *buf, int len);

/* The I2C exchange behind nolu_read: a write of wlen bytes, then a read of
 * rlen. Returns 0; -10 either was short or failed. */
int irtransmit_i2c_read(int fd, unsigned char *buf, int wlen, int rlen);

/* The I2C write behind nolu_write. Returns 0; -10 short or failed. */
int irtransmit_i2c_write(int fd, unsigned char *buf, int len);

#ifdef __cplusplus
}
#endif

#endif
