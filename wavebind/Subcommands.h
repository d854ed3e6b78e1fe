// The handlers of the ::QARN::digitizer subcommands, one per subcommand.
#pragma once

#include <vector>

#include "TCLObject"

// Declares the functions that carry out the digitizer subcommands. They all share one signature,
// so a single function pointer type fits each of them. The readout handlers take the whole command
// in `words`: their operands start at `words[2]`, and their length checks count the two leading
// words too. They set the interpreter's result as the last step before returning TCL_OK and report
// failures by throwing, so the caller has to catch. Data flows from the event readers, whose
// channel lists hold byte arrays, through traceToList, which turns such an array into integers, to
// decimate and clip, which work on plain lists and need no board.
class CDigitizer;
// Both classes are declared at global scope on purpose. Moved inside the namespace, these lines
// would introduce new types, `wavebind::CDigitizer` and `wavebind::CTCLInterpreter`, and the
// handlers would no longer accept the real objects. A declaration is enough here because the
// handlers take references; a source that uses members of either class has to include its full
// header, as ReadoutCommands.cpp does.
class CTCLInterpreter;

namespace wavebind {

// Basic subcommands (Digitizer.cpp)
int openCommand(CDigitizer& digitizer, CTCLInterpreter& interp, std::vector<CTCLObject>& words);
int closeCommand(CDigitizer& digitizer, CTCLInterpreter& interp, std::vector<CTCLObject>& words);
int writeRegisterCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                         std::vector<CTCLObject>& words);
int readRegisterCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                        std::vector<CTCLObject>& words);

// Configuration subcommands (ConfigurationCommands.cpp)
int getInfoCommand(CDigitizer& digitizer, CTCLInterpreter& interp, std::vector<CTCLObject>& words);
int resetCommand(CDigitizer& digitizer, CTCLInterpreter& interp, std::vector<CTCLObject>& words);
int clearDataCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                     std::vector<CTCLObject>& words);
int triggerCommand(CDigitizer& digitizer, CTCLInterpreter& interp, std::vector<CTCLObject>& words);
int startAcquisitionCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                            std::vector<CTCLObject>& words);
int stopAcquisitionCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                           std::vector<CTCLObject>& words);
int setInterruptConfigCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                              std::vector<CTCLObject>& words);
int getInterruptConfigCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                              std::vector<CTCLObject>& words);
int setDualEdgeSamplingCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                               std::vector<CTCLObject>& words);
int getDualEdgeSamplingCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                               std::vector<CTCLObject>& words);
int setRecordLengthCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                           std::vector<CTCLObject>& words);
int getRecordLengthCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                           std::vector<CTCLObject>& words);
int setChannelEnablesCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                             std::vector<CTCLObject>& words);
int getChannelEnablesCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                             std::vector<CTCLObject>& words);
int setGroupEnablesCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                           std::vector<CTCLObject>& words);
int getGroupEnablesCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                           std::vector<CTCLObject>& words);
int setSwTriggerModeCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                            std::vector<CTCLObject>& words);
int setExtTriggerModeCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                             std::vector<CTCLObject>& words);
int getExtTriggerModeCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                             std::vector<CTCLObject>& words);
int getSwTriggerModeCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                            std::vector<CTCLObject>& words);
int setChannelSelfTriggerCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                                 std::vector<CTCLObject>& words);
int getChannelSelfTriggerCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                                 std::vector<CTCLObject>& words);
int setGroupSelfTriggerCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                               std::vector<CTCLObject>& words);
int getGroupSelfTriggerCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                               std::vector<CTCLObject>& words);
int setChannelGroupMaskCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                               std::vector<CTCLObject>& words);
int getChannelGroupMaskCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                               std::vector<CTCLObject>& words);
int setPostTriggerCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                          std::vector<CTCLObject>& words);
int getPostTriggerCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                          std::vector<CTCLObject>& words);
int setDPPPreTriggerCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                            std::vector<CTCLObject>& words);
int getDPPPreTriggerCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                            std::vector<CTCLObject>& words);
int setChannelDCOffsetCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                              std::vector<CTCLObject>& words);
int getChannelDCOffsetCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                              std::vector<CTCLObject>& words);
int setGroupDCOffsetCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                            std::vector<CTCLObject>& words);
int getGroupDCOffsetCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                            std::vector<CTCLObject>& words);
int setChannelTriggerThresholdCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                                      std::vector<CTCLObject>& words);
int getChannelTriggerThresholdCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                                      std::vector<CTCLObject>& words);
int setChannelTriggerEdgeCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                                 std::vector<CTCLObject>& words);
int getChannelTriggerEdgeCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                                 std::vector<CTCLObject>& words);
int setGroupTriggerThresholdCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                                    std::vector<CTCLObject>& words);
int getGroupTriggerThresholdCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                                    std::vector<CTCLObject>& words);
int setZeroSuppressionModeCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                                  std::vector<CTCLObject>& words);
int getZeroSuppressionModeCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                                  std::vector<CTCLObject>& words);
int setChannelZSParamsCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                              std::vector<CTCLObject>& words);
int getChannelZSParamsCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                              std::vector<CTCLObject>& words);
int setAcquisitionModeCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                              std::vector<CTCLObject>& words);
int getAcquisitionModeCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                              std::vector<CTCLObject>& words);
int setRunSynchronizationModeCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                                     std::vector<CTCLObject>& words);
int getRunSynchronizationModeCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                                     std::vector<CTCLObject>& words);
int setMonitorOutputCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                            std::vector<CTCLObject>& words);
int getMonitorOutputCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                            std::vector<CTCLObject>& words);
int setInspectionParamsCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                               std::vector<CTCLObject>& words);
int getInspectionParamsCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                               std::vector<CTCLObject>& words);
int setEventPackagingCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                             std::vector<CTCLObject>& words);
int getEventPackagingCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                             std::vector<CTCLObject>& words);
int setMaxAggregatesBLTCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                               std::vector<CTCLObject>& words);
int setDPPAggregationCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                             std::vector<CTCLObject>& words);
int getMaxAggregatesBLTCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                               std::vector<CTCLObject>& words);
int getMaxEventsBLTCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                           std::vector<CTCLObject>& words);
int setIOLevelCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                      std::vector<CTCLObject>& words);
int getIOLevelCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                      std::vector<CTCLObject>& words);

// Readout and trace subcommands (ReadoutCommands.cpp)
int readEventsCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                      std::vector<CTCLObject>& words);
// Refuses boards of any family but Holly before it allocates a buffer. Scripts can run between its
// steps, so the handle name is looked up again after each round of events, and the readout throws
// if it no longer stands for the same board. The correction set holds raw pointers into the cache
// entry, which is why the readout keeps shared ownership of that entry to its end. A frequency is
// marked as loaded before its tables are read, so a failed load is not tried again for that entry.
// One event that cannot be located or decoded discards the whole result.
int readEvents742Command(CDigitizer& digitizer, CTCLInterpreter& interp,
                         std::vector<CTCLObject>& words);
// The count is an upper limit: 7 bytes read with count 10 and size 2 give 7 / 2 = 3 values, and
// the odd byte is ignored. A zero or negative count gives an empty list. One- and two-byte samples
// are unsigned, while a four-byte sample is cast to int, so 0xFFFFFFFF becomes -1. Equal values
// may share one Tcl object. The values 1 and 1024 fall into the same cache slot and replace each
// other there, which loses nothing because the element array already holds the earlier pointer.
// That array is sized before the first object is made, so it cannot fail to grow while the objects
// have no owner.
int traceToListCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                       std::vector<CTCLObject>& words);
// Pixel j collects samples with x strictly below its bound. For pixels 0 to 10 over x 0 to 100 the
// bounds are 0, 10, 20 and so on. Samples x {0 5 12}, y {3 7 4} leave pixel 0 empty, give pixel 1
// the points (10, 3) and (10, 7), and pixel 2 the point (20, 4) twice. A sample at x 100 is not
// below the last bound, so it ends the scan, along with whatever follows it in the list. A first
// pixel equal to or above the last yields two empty lists.
int decimateCommand(CDigitizer& digitizer, CTCLInterpreter& interp, std::vector<CTCLObject>& words);
// Both indexes are inclusive, and the element that reaches the high limit is part of the window:
// {1 3 5 7 9} with limits 3 and 7 gives {1 3}. The second search starts at the first index, so on
// a list with elements the last index is never below the first, even with the limits swapped: 7
// and 3 give {3 3}. Limits beyond all values, such as 20 and 30, select the whole list, {0 4}. An
// empty list gives {0 -1}, which callers must expect before they index with it.
int clipCommand(CDigitizer& digitizer, CTCLInterpreter& interp, std::vector<CTCLObject>& words);

// Interrupt subcommands (InterruptCommands.cpp)
int onInterruptCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                       std::vector<CTCLObject>& words);
int onVmeInterruptCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                          std::vector<CTCLObject>& words);
int checkVmeIPLCommand(CDigitizer& digitizer, CTCLInterpreter& interp,
                       std::vector<CTCLObject>& words);
int vmeIackCommand(CDigitizer& digitizer, CTCLInterpreter& interp, std::vector<CTCLObject>& words);

}  // namespace wavebind
