/*
 * Public interface of consumerir.default.so for native callers.
 *
 * The platform reaches the transmitter through the module descriptor HMI.
 * Other native components call the functions below directly, by their
 * unmangled names. None of them is thread-safe: the settings, the device
 * handle and the tick buffer are process-wide, and there is one connection
 * slot. Callers serialise every call into the module, transmit included.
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

#ifdef __cplusplus
extern "C" {
#endif

#define NOLU_IR_CONFIG_PATH "/system/etc/nolu_config"
#define NOLU_IR_MAX_LEARNED_ENTRIES 2048

#define NOLU_PROTOCOL_SPI 1
#define NOLU_PROTOCOL_I2C 2
#define NOLU_PROTOCOL_NONE 3

/* Settings filled from the configuration file at every DeviceInit. */
extern int32_t system_clk; /* chip clock in Hz ("SYSTEM_CLK") */
extern int32_t i2c_addr;   /* 7-bit I2C address ("I2C_DEVICE_ADDRESS") */
extern int32_t self_ln_vl; /* "SELF_LEARNING" */
extern int32_t ENABLE_SB;  /* SB mode when exactly 1 ("ENABLE_SB") */

/* Connection. */
/* Loads the configuration and opens the node: 0, -1 no configuration file,
 * -4 node cannot be opened or its I2C address cannot be set. */
int irtransmit_slave_init(void);
/* Opens a connection: 0, -1 configuration or node failure, -7 SB control
 * write failed. On failure nothing stays open. */
int DeviceInit(void);
/* Closes the connection: 0 (also after a failed SB control read), -7 SB
 * control write failed. The node is closed in every case. */
int DeviceExit(void);
/* Chip power on SPI with power management: 0, -7 request failed. */
int PowerOn(void);
int PowerOff(void);

/* Configuration. */
/* Looks up key from the current position of stream: the value (>= 0), or -1
 * when not found. For "DEVICE_NAME" the key buffer (512 bytes, writable)
 * receives the path and the result is 0. */
int read_config_file(FILE *stream, char *key);
/* The "SELF_LEARNING" value, or -1 when the configuration file is missing. */
int self_learning_support(void);

/* Transmission. */
/* Uploads count tick counts (low 16 bits each) and starts sending at carrier
 * Hz: 0, -2 pattern too long, -3 clock read failed (SB mode), -7 upload or
 * start failed. */
int SendIR(const uint32_t *ticks, int carrier, int count);
/* Programs length, divider and start: 0, -2 a write failed. */
int start_transmission(int fd, int total, uint16_t carrier, uint16_t protocol);

/* System clock in Hz as the chip reports it: >= 0, -3 read failed. */
int ReadIRSystemFrequency(void);

/* Learning. */
/* 0, -2 a control write failed. */
int start_learning(int fd, uint16_t protocol);
int stop_learning(int fd, uint16_t protocol);
/* 0, -7 the control write failed. */
int StartLearning(void);
int StopLearning(void);
/* 1 when a code has been learned, 0 otherwise (also on a read failure). */
int GetLearningStatus(void);
/* Learned carrier in Hz (low 16 bits): 0 when unknown or on a read
 * failure, -3 clock read failed (SB mode). */
int ReadIRFrequency(void);
/* Reads the learned code into out (2048 entries): the number of entries
 * written, -1 length read failed or no data, -3 data or clock read failed
 * or unusable payload length. In SB mode the chip clock is read after the
 * data: when that read fails (-3) out already holds the code. */
int ReadIRCode(uint32_t *out);

/* Bus. buf must hold max(wlen, rlen) + 1 bytes (in SB mode an SPI read
 * also reads byte rlen). */
/* 0, -3 read failed. */
int nolu_read(int fd, unsigned char *buf, int wlen, int rlen,
              uint16_t protocol);
/* 0, -7 SPI write failed, -10 I2C write failed. */
int nolu_write(int fd, unsigned char *buf, int len, uint16_t protocol);
/* 0, -1 line setting failed, -6 transfer failed. */
int irtransmit_spi_read(int fd, unsigned char *buf, int wlen, int rlen);
/* 0, -1 line setting failed, -7 transfer failed. */
int irtransmit_spi_write(int fd, unsigned char *buf, int len);
/* 0, -10 short or failed transfer. */
int irtransmit_i2c_read(int fd, unsigned char *buf, int wlen, int rlen);
int irtransmit_i2c_write(int fd, unsigned char *buf, int len);

#ifdef __cplusplus
}
#endif

#endif
