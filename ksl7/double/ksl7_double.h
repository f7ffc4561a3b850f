/* Control side of the scripted ksl7 double, for the scanner programs' tests.
 *
 * The double exports every operation of ksl7.h. Its results, texts and packets come from a JSON
 * scenario; every call is recorded, one line each, as the operation's name and its integer
 * arguments (buffers are not shown, except the six clock bytes of ksl7SetTime):
 *   "ksl7Init(1)\nksl7ReadData()\nksl7GetPacket(0,63)\nksl7SetTime(5,30,14,28,2,11)\n"
 *
 * At the first call, KSL7_DOUBLE_SCENARIO (a file name) loads a scenario, and when
 * KSL7_DOUBLE_CALLS names a file every call line is also appended to it, so a test that runs a
 * program as a process can read what it called.
 *
 * Scenario keys (all optional; results not given are 0):
 *   "results":     {"ksl7ReadData": 2, ...}     result of each operation
 *   "results_seq": {"ksl7Init": [0, -1]}        successive results; the last one repeats
 *   "dll_version", "sw_version", "stamp_text"   texts written (buffer untouched when absent)
 *   "device_id": [1, 171]                       identity bytes written
 *   "packets": [[0, 3, 65, 66], ...]            ksl7GetPacket writes one (cut to the capacity)
 *                                               and returns its length unless results say else;
 *                                               ksl7GetPacket(NULL, i, 0) returns the whole
 *                                               length (recorded "ksl7GetPacket(i,0)"), so a
 *                                               packet longer than the capacity shows as cut
 *   "code_names": {"3": "Code 39"}              name written by ksl7GetCodeType ("Type<n>")
 *   "clock": [9, 5, 0, 7, 3, 4]                 bytes written by ksl7GetTime
 *   "cts": 1                                    result of ksl7GetCTS
 */
#ifndef KSL7_DOUBLE_H
#define KSL7_DOUBLE_H

#ifdef __cplusplus
extern "C" {
#endif

void ksl7double_Load(const char* scenarioJson); /* replaces the scenario, clears the record */
void ksl7double_Reset(void);                    /* empty scenario, empty record */
const char* ksl7double_Calls(void);             /* valid until the next call of the double */
int ksl7double_FireCallback(void);              /* the polling callback's result; -1: none */

#ifdef __cplusplus
}
#endif

#endif
