// The Tcl object layer against a real interpreter.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "Exception.h"
#include "TCLEvent.h"
#include "TCLException.h"
#include "TCLInterpreter.h"
#include "TCLObject"
#include "TCLObjectProcessor.h"
#include "TCLThread.h"
#include "tcl_fixture.hpp"

namespace {

// ---------------------------------------------------------------------------
// Values

// A value type whose only purpose is to report when Tcl frees a value of it.
int freedCount = 0;
// Tcl calls this when it drops a value's internal representation, which happens on the last
// release but also on conversion to another type. The count is global, so a test sets it to zero
// before it looks.
void countFree(Tcl_Obj*) {
    ++freedCount;
}
// There is no update-string procedure, so a value of this type must keep its string valid: Tcl
// would have no means to rebuild it.
const Tcl_ObjType kCountedType = {"counted", countFree, nullptr, nullptr, nullptr};

// The value comes back with a reference count of zero, so the caller has to take the first
// reference. A new string object has no type yet, so setting typePtr by hand discards no earlier
// representation.
Tcl_Obj* newCountedObj() {
    Tcl_Obj* obj = Tcl_NewStringObj("counted", -1);
    obj->typePtr = &kCountedType;
    return obj;
}

class TclObjectTest : public TclTest {
  protected:
    // Binds before assigning, so that later conversions and list operations on the value have an
    // interpreter to work with and to report errors in.
    CTCLObject bound(const char* text) {
        CTCLObject obj;
        obj.Bind(interp_.get());
        obj = text;
        return obj;
    }
};

TEST_F(TclObjectTest, CopiesShareTheValueAndScalarAssignmentCopiesOnWrite) {
    CTCLObject original = bound("17");
    CTCLObject copy(original);
    ASSERT_EQ(copy.getObject(), original.getObject());
    // One reference for each of the two wrappers.
    EXPECT_EQ(original.getObject()->refCount, 2);

    // The value is shared, so writing 42 into it would change the original too. The copy must move
    // to a value of its own, which takes the shared count from 2 back to 1.
    copy = 42;
    EXPECT_NE(copy.getObject(), original.getObject());
    EXPECT_EQ(std::string(original), "17");
    EXPECT_EQ(int(copy), 42);
    EXPECT_EQ(original.getObject()->refCount, 1);
    EXPECT_EQ(copy.getObject()->refCount, 1);

    CTCLObject assigned;
    assigned = original;
    EXPECT_EQ(assigned.getObject(), original.getObject());
    // The first assignment meets a shared value and must detach from it; the string assignment
    // after it meets a value that this wrapper already holds alone.
    assigned = 2.5;
    assigned = std::string("text");
    EXPECT_EQ(std::string(original), "17");
    EXPECT_EQ(std::string(assigned), "text");
}

TEST_F(TclObjectTest, TheLastWrapperFreesTheValueAndOnlyIt) {
    freedCount = 0;
    {
        // The wrapper raises the count from 0 to 1. The inner copy makes it 2 and brings it back
        // to 1 when its block ends, so nothing may be freed until this block ends as well.
        CTCLObject first(newCountedObj());
        { CTCLObject second(first); }
        EXPECT_EQ(freedCount, 0);
    }
    EXPECT_EQ(freedCount, 1);

    // A value Tcl also holds survives its wrapper.
    freedCount = 0;
    {
        CTCLObject held(newCountedObj());
        // The interpreter's result takes a second reference, so the end of the wrapper only lowers
        // the count from 2 to 1.
        Tcl_SetObjResult(raw(), held.getObject());
    }
    EXPECT_EQ(freedCount, 0);
    // Resetting the result gives up Tcl's reference, now the last one, and so frees the value.
    Tcl_ResetResult(raw());
    EXPECT_EQ(freedCount, 1);
}

TEST_F(TclObjectTest, AppendsBuildAListAndChain) {
    CTCLObject list;
    list.Bind(interp_.get());
    CTCLObject word = bound("x y");
    (list += 1) += "a b";
    list += 2.5;
    list += word;
    // Each append adds exactly one element: text with a space in it is braced, not split into two
    // words.
    EXPECT_EQ(std::string(list), "1 {a b} 2.5 {x y}");
    EXPECT_EQ(list.llength(), 4);
    EXPECT_EQ(std::string(list.lindex(1)), "a b");
    // With four elements the valid indexes are 0 to 3. An index just past the end or below zero
    // yields an empty value and does not throw.
    EXPECT_EQ(std::string(list.lindex(4)), "");
    EXPECT_EQ(std::string(list.lindex(-1)), "");
    EXPECT_EQ(word.getObject()->refCount, 2) << "the list holds its own reference";

    std::vector<CTCLObject> elements = list.getListElements();
    ASSERT_EQ(elements.size(), 4u);
    EXPECT_EQ(int(elements[0]), 1);
    EXPECT_DOUBLE_EQ(double(elements[2]), 2.5);
    // The vector's wrapper refers to the same value and not to a duplicate, hence the third
    // reference next to those of the word and the list.
    EXPECT_EQ(elements[3].getObject(), word.getObject());
    EXPECT_EQ(word.getObject()->refCount, 3);
}

TEST_F(TclObjectTest, AppendingToASharedListAppendsToAPrivateCopy) {
    CTCLObject list = bound("a b");
    // The interpreter's result and the second wrapper both share the list value. Tcl's list append
    // panics on a shared object, so the append has to work on a duplicate, and the other two
    // holders keep seeing two elements.
    Tcl_SetObjResult(raw(), list.getObject());
    CTCLObject other(list);
    list += "c";
    EXPECT_EQ(std::string(Tcl_GetStringResult(raw())), "a b");
    EXPECT_EQ(std::string(other), "a b");
    EXPECT_EQ(std::string(list), "a b c");

    // Appending a list to itself appends its former content.
    list += list;
    // The fourth element is the value as it was before the append. If the list held itself
    // instead, its string could never be completed.
    EXPECT_EQ(std::string(list), "a b c {a b c}");
}

TEST_F(TclObjectTest, ConversionsOfGoodText) {
    EXPECT_EQ(int(bound("0x10")), 16);
    EXPECT_DOUBLE_EQ(double(bound("1e3")), 1000.0);
    EXPECT_TRUE(bool(bound("yes")));
    EXPECT_FALSE(bool(bound("0")));
}

// Each case runs one operation on text that it can't parse. The lambdas capture nothing, so they
// convert to the plain function pointers in the table.
TEST_F(TclObjectTest, FailuresThrowTclExceptionsWithStatusActionAndTclsMessage) {
    struct Case {
        const char* text;
        void (*operation)(CTCLObject&);
        const char* action;
        const char* message;
    } cases[] = {
        {"abc", [](CTCLObject& o) { (void)int(o); },
         "CTCLObject::operator int - Conversion to int failed", "expected integer but got \"abc\""},
        {"abc", [](CTCLObject& o) { (void)double(o); },
         "CTCLObject::operator double - failed to parse as dbl.",
         "expected floating-point number but got \"abc\""},
        {"abc", [](CTCLObject& o) { (void)bool(o); },
         "CTCLObject::operator bool - failed to parse as bool",
         "expected boolean value but got \"abc\""},
        {"{a", [](CTCLObject& o) { (void)o.llength(); }, "CTCLObject::llength()",
         "unmatched open brace in list"},
        {"{a", [](CTCLObject& o) { (void)o.lindex(0); }, "CTCLObject::lindex",
         "unmatched open brace in list"},
        {"{a", [](CTCLObject& o) { (void)o.getListElements(); }, "CTCLObject::getListElements",
         "unmatched open brace in list"},
        {"{a", [](CTCLObject& o) { o += 1; },
         "CTCLObject::operator+=", "unmatched open brace in list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        // A new value for each case, so that no failed operation can affect the next one.
        CTCLObject obj = bound(c.text);
        try {
            c.operation(obj);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << "no exception";
        } catch (const CTCLException& e) {
            EXPECT_EQ(e.reasonCode(), TCL_ERROR);
            EXPECT_STREQ(e.actionText(), c.action);
            EXPECT_STREQ(e.reasonText(), c.message);
        }
    }
}

using TclObjectDeathTest = TclObjectTest;

TEST_F(TclObjectDeathTest, ConvertingAnUnboundWordIsAProgrammingError) {
    // The threadsafe style runs the test program anew for the child instead of only forking. That
    // matters in a program whose other tests start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The text is a valid integer, so only the missing interpreter can make the conversion fail.
    CTCLObject unbound(Tcl_NewStringObj("1", -1));
    EXPECT_DEATH((void)int(unbound), "pInterp != kpNULL");
}

// ---------------------------------------------------------------------------
// Interpreter and exceptions

TEST_F(TclTest, EvalReturnsTheResultOrThrowsWithTheStatus) {
    EXPECT_EQ(interp_->Eval("set x 5; expr {$x * 2}"), "10");
    // A procedure called from the global level sees level 1, so this also shows that the script is
    // evaluated there.
    EXPECT_EQ(interp_->Eval(std::string("proc p {} { return [info level] }; p")), "1");
    try {
        interp_->Eval("error boom");
        ADD_FAILURE() << "no exception";
    } catch (const CTCLException& e) {
        EXPECT_EQ(e.reasonCode(), TCL_ERROR);
        EXPECT_STREQ(e.reasonText(), "boom");
        EXPECT_STREQ(e.actionText(), "CTCLInterpreter::Eval - Evaluating expression");
    }
    interp_->setResult(std::string("set by setResult"));
    EXPECT_STREQ(Tcl_GetStringResult(raw()), "set by setResult");
}

TEST(ExceptionTest, ActionTextIsCutAt1023Characters) {
    const std::string longAction(2000, 'a');
    CException plain(longAction.c_str());
    EXPECT_EQ(std::string(plain.actionText()), longAction.substr(0, 1023));
    EXPECT_STREQ(plain.reasonText(), "Unspecified Exception");
    EXPECT_EQ(plain.reasonCode(), -1);

    CException other("short");
    other.assignFrom(plain);
    EXPECT_EQ(std::string(other.actionText()).size(), 1023u);
    CException copy(other);
    EXPECT_EQ(std::string(copy.actionText()), std::string(other.actionText()));

    CStateException state("on", "off", longAction.c_str());
    // The action is cut before it goes into the reason. The reason itself is not held to 1023
    // characters: it contains all 1023 of the action plus the text around them.
    EXPECT_EQ(std::string(state.reasonText()),
              "Invalid object state when: " + longAction.substr(0, 1023) +
                  " relevant erroneous state: on relevant allowed state: off");
    EXPECT_EQ(state.reasonCode(), -1);
}

// ---------------------------------------------------------------------------
// Object commands

// A command whose body does what its first argument says.
class ScriptedCommand : public CTCLObjectProcessor {
  public:
    using CTCLObjectProcessor::CTCLObjectProcessor;
    // Counts the calls of onDelete, whether the command goes through Unregister, through a script
    // or with its interpreter.
    int deletions = 0;
    bool wordsWereUnbound = false;

    int operator()(CTCLInterpreter& interp, std::vector<CTCLObject>& objv) override {
        // Set before any throw, so the flag is up to date whichever way the call ends.
        wordsWereUnbound = !objv[0].isBound();
        // The first word is the command's own name, so an action exists only from two words on. An
        // action not listed below, such as the "a" of "scripted a b", falls through to the word
        // count, here 3.
        const std::string action = objv.size() > 1 ? std::string(objv[1]) : "";
        if (action == "string") throw std::string("x");
        if (action == "cstring") throw "a C string";
        if (action == "state") throw CStateException("bad", "good", "doing it");
        if (action == "int") throw 42;
        if (action == "logic") throw std::logic_error("logic");
        interp.setResult("words: " + std::to_string(objv.size()));
        return TCL_OK;
    }
    void onDelete() override { ++deletions; }
};

TEST_F(TclTest, TheDispatcherTurnsEveryThrowIntoATclError) {
    ScriptedCommand command(*interp_, "scripted");
    struct Case {
        const char* script;
        int status;
        const char* result;
    } cases[] = {
        {"scripted a b", TCL_OK, "words: 3"},
        {"scripted string", TCL_ERROR, "x"},
        {"scripted cstring", TCL_ERROR, "a C string"},
        {"scripted state", TCL_ERROR,
         "Invalid object state when: doing it relevant erroneous state: bad relevant allowed "
         "state: good"},
        {"scripted int", TCL_ERROR, "Unexpected exception type processing a Tcl command"},
        {"scripted logic", TCL_ERROR, "Unexpected exception type processing a Tcl command"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // Evaluated through Tcl directly, because the wrapper's Eval would turn the error status
        // into an exception.
        EXPECT_EQ(Tcl_EvalEx(raw(), c.script, -1, 0), c.status);
        EXPECT_STREQ(Tcl_GetStringResult(raw()), c.result);
    }
    EXPECT_TRUE(command.wordsWereUnbound);

    // The words' references are released after the call.
    Tcl_Obj* word = Tcl_NewStringObj("held", -1);
    // The test's own reference keeps the word alive after the call, so its count can be read. Back
    // at 1, it shows that the dispatcher kept no reference.
    Tcl_IncrRefCount(word);
    Tcl_Obj* words[] = {Tcl_NewStringObj("scripted", -1), word};
    EXPECT_EQ(Tcl_EvalObjv(raw(), 2, words, 0), TCL_OK);
    EXPECT_EQ(word->refCount, 1);
    Tcl_DecrRefCount(word);
}

TEST_F(TclTest, RegistrationStateErrors) {
    ScriptedCommand command(*interp_, "scripted");
    try {
        // The constructor has already registered the command, so this is a second registration.
        command.Register();
        ADD_FAILURE() << "no exception";
    } catch (const CStateException& e) {
        EXPECT_STREQ(e.reasonText(),
                     "Invalid object state when: Registering a CTCLObjectCommand - already "
                     "registered relevant erroneous state: true relevant allowed state: false");
        EXPECT_EQ(e.reasonCode(), -1);
    }
    command.Unregister();
    EXPECT_EQ(eval("info commands scripted"), "");
    EXPECT_EQ(command.deletions, 1);
    try {
        command.Unregister();
        ADD_FAILURE() << "no exception";
    } catch (const CStateException& e) {
        EXPECT_STREQ(e.reasonText(),
                     "Invalid object state when: Unregistering a CTCLObjectCommand - not "
                     "registered relevant erroneous state: false relevant allowed state: true");
    }
    // Unregistering is not final: the same processor can be registered again and serves calls as
    // before.
    command.Register();
    EXPECT_EQ(eval("scripted"), "words: 1");
}

TEST_F(TclTest, ACommandDeletedByTclLeavesAProcessorThatCanBeDestroyed) {
    auto renamed = std::make_unique<ScriptedCommand>(*interp_, "renamed");
    // Renaming a command to the empty name deletes it, without any call to Unregister.
    eval("rename renamed {}");
    EXPECT_EQ(renamed->deletions, 1);
    EXPECT_FALSE(renamed->isRegistered());
    renamed.reset();  // must not touch the stale command token

    // Deleting the interpreter deletes the command too.
    auto orphan = std::make_unique<ScriptedCommand>(*interp_, "orphan");
    interp_.reset();
    EXPECT_EQ(orphan->deletions, 1);
    // The interpreter no longer exists here, so the destructor must not try to delete the command
    // in it.
    orphan.reset();
}

// ---------------------------------------------------------------------------
// Threads

class ExitCodeThread : public CTCLThread {
  public:
    explicit ExitCodeThread(int code) : code_(code) {}

  protected:
    // The return value becomes the thread's exit code, which Join hands to the caller.
    int run() override { return code_; }

  private:
    int code_;
};

TEST(ThreadTest, JoinReturnsTheExitCodeOnce) {
    ExitCodeThread thread(7);
    thread.Start();
    EXPECT_EQ(thread.Join(), 7);
    EXPECT_FALSE(thread.isRunning());
    try {
        thread.Join();
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Double join or attempt to join a non-joinable thread");
    }
}

TEST(ThreadTest, MisuseOfAThreadThatIsNotRunning) {
    ExitCodeThread thread(0);
    struct Case {
        const char* what;
        // Takes the base class, so that each case calls the public interface on a thread that was
        // never started.
        void (*misuse)(CTCLThread&);
    } cases[] = {
        {"Attempting to get thread id of unstarted string", [](CTCLThread& t) { (void)t.getId(); }},
        {"Double join or attempt to join a non-joinable thread",
         [](CTCLThread& t) { (void)t.Join(); }},
        {"Attempting to Exit non running thread", [](CTCLThread& t) { t.Exit(0); }},
    };
    for (const Case& c : cases) {
        try {
            c.misuse(thread);
            ADD_FAILURE() << "no exception for " << c.what;
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), c.what);
        }
    }
}

// A thread that runs until released, then ends without touching its object
// again (the test destroys the object while it runs).
std::atomic<bool> threadInRun{false};
std::atomic<bool> releaseThread{false};
class WaitingThread : public CTCLThread {
  protected:
    // Signals that the thread is running, then polls until the test releases it.
    int run() override {
        threadInRun = true;
        while (!releaseThread) Tcl_Sleep(1);
        // Ends the thread on the spot with code 3. Control does not come back, so neither the
        // return below nor the caller of run gets to use the object.
        Tcl_ExitThread(3);
        return 0;
    }
};

TEST(ThreadTest, DestroyingARunningThreadFromAnotherThreadThrows) {
    // The object lives in storage that outlives its destructor, so that the
    // thread can finish safely after the refused destruction.
    alignas(WaitingThread) unsigned char storage[sizeof(WaitingThread)];
    // The flags are global and keep their values, so a repeated run has to clear them before the
    // thread starts.
    threadInRun = false;
    releaseThread = false;
    auto* thread = new (storage) WaitingThread;
    thread->Start();
    // Copied now, since the object can't be asked for it once its destructor has been called.
    const Tcl_ThreadId id = thread->getId();
    while (!threadInRun) Tcl_Sleep(1);
    EXPECT_NE(id, Tcl_GetCurrentThread());
    try {
        thread->~WaitingThread();
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Attempting to destroy a running thread");
    }
    // Released only after the refused destruction, so the thread is certain to be running while
    // the destructor is tried.
    releaseThread = true;
    int code = 0;
    // Joins by id through Tcl, as the object is no longer usable. The wait also keeps the storage
    // in scope until the thread has ended.
    EXPECT_EQ(Tcl_JoinThread(id, &code), TCL_OK);
    EXPECT_EQ(code, 3);
}

// ---------------------------------------------------------------------------
// Events

// A source that succeeds `successes` times, then stops itself.  Or one
// whose stop flag is set before it starts.
class CountingSource : public CTCLThreadEventSource {
  public:
    CountingSource(CTCLEvent* event, int successes, bool stopAtOnce)
        : CTCLThreadEventSource(event), successes_(successes), stop_(stopAtOnce) {}
    std::atomic<int> waits{0};

  protected:
    bool stopRequested() override { return stop_; }
    bool waitForEvent() override {
        // With three successes, waits 1 and 2 return true, and wait 3 sets the stop flag and still
        // returns true. That gives three events, and the flag prevents a fourth wait.
        if (++waits >= successes_) stop_ = true;
        return waits <= successes_;
    }

  private:
    int successes_;
    std::atomic<bool> stop_;
};

class EventTest : public TclTest {
  protected:
    void SetUp() override {
        TclTest::SetUp();
        // Tcl passes errors of background scripts to bgerror; collecting the messages in a list
        // lets a test check both their text and their number.
        eval("set ::runs 0; set ::errors {}; proc bgerror {message} { lappend ::errors $message }");
    }
    CTCLEventPtr<CTCLScriptEvent> scriptEvent(const std::string& script) {
        return CTCLEventPtr<CTCLScriptEvent>(new CTCLScriptEvent(interp_.get(), script));
    }
};

TEST_F(EventTest, ASourceQueuesOneEventPerSuccessfulWait) {
    auto event = scriptEvent("incr ::runs");
    CountingSource source(event.get(), 3, false);
    source.Start();
    // Joining first makes sure that all three events are queued before the queue is drained.
    EXPECT_EQ(source.Join(), 0);
    EXPECT_EQ(source.waits, 3);
    drainEvents();
    EXPECT_EQ(eval("set ::runs"), "3");
}

TEST_F(EventTest, ASourceAskedToStopBeforeItStartsReturnsWithoutWaiting) {
    auto event = scriptEvent("incr ::runs");
    CountingSource source(event.get(), 5, true);
    source.Start();
    EXPECT_EQ(source.Join(), 0);
    // The stop flag must be checked before the first wait, not only after one.
    EXPECT_EQ(source.waits, 0);
}

// A script event carrying an argument block.
class ArgumentEvent : public CTCLScriptEvent {
  public:
    using CTCLScriptEvent::CTCLScriptEvent;
    EventArguments* eventData() override { return makeEventArguments({"a b", "c"}); }
};

TEST_F(EventTest, ArgumentsFollowTheScriptAsListElements) {
    eval("proc record {args} { set ::command [info level 0] }");
    CTCLEventPtr<ArgumentEvent> event(new ArgumentEvent(interp_.get(), "record"));
    EXPECT_EQ(event->getScript(), "record");
    event->queueTo(Tcl_GetCurrentThread(), TCL_QUEUE_TAIL);
    drainEvents();
    // The argument "a b" stays one word. Pasted behind the script as plain text, it would arrive
    // as two.
    EXPECT_EQ(eval("set ::command"), "record {a b} c");
}

TEST_F(EventTest, AFailingScriptReachesTheBackgroundErrorHandlerOnce) {
    auto event = scriptEvent("incr ::runs; error boom");
    event->queueTo(Tcl_GetCurrentThread(), TCL_QUEUE_TAIL);
    drainEvents();
    // The counter is raised before the error, so a value of 1 shows that the failed event is not
    // run again.
    EXPECT_EQ(eval("list $::runs $::errors"), "1 boom");
}

TEST_F(EventTest, EventsStillQueuedForADestroyedEventAreDiscarded) {
    auto event = scriptEvent("incr ::runs");
    CTCLEventPtr<ArgumentEvent> withArguments(new ArgumentEvent(interp_.get(), "incr ::runs"));
    // Queues three entries of each kind, with and without an argument block, so that both are
    // discarded after their event is gone.
    for (int i = 0; i < 3; ++i) {
        event->queueTo(Tcl_GetCurrentThread(), TCL_QUEUE_TAIL);
        withArguments->queueTo(Tcl_GetCurrentThread(), TCL_QUEUE_TAIL);
    }
    event.reset();
    withArguments.reset();
    drainEvents();
    EXPECT_EQ(eval("set ::runs"), "0");
}

// The script of an event releases that same event, as a script that cancels
// its own interrupt registration does.
TEST_F(EventTest, ADispatchMayReleaseItsOwnEvent) {
    // Held by a plain pointer because the script gives the event up itself; an owning pointer
    // would release it a second time.
    CTCLScriptEvent* event = new CTCLScriptEvent(interp_.get(), "incr ::runs; releaseEvent");
    Tcl_CreateObjCommand(
        raw(), "releaseEvent",
        [](ClientData data, Tcl_Interp*, int, Tcl_Obj* const*) {
            CTCLEvent::release(static_cast<CTCLEvent*>(data));
            return TCL_OK;
        },
        event, nullptr);
    event->queueTo(Tcl_GetCurrentThread(), TCL_QUEUE_TAIL);
    // The first entry releases the event in the middle of its own dispatch. This second entry must
    // then be dropped: running it would raise the counter to 2 and release the event again.
    event->queueTo(Tcl_GetCurrentThread(), TCL_QUEUE_TAIL);
    drainEvents();
    EXPECT_EQ(eval("list $::runs $::errors"), "1 {}");
}

}  // namespace
