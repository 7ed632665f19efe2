#include "platform/max/maxscript/macrorecorder.h"

void MacroRecorder::Disable()
{
    std::lock_guard<std::mutex> hold(lock_);
    ++disabled_;
}

void MacroRecorder::Enable()
{
    std::lock_guard<std::mutex> hold(lock_);
    if (disabled_ > 0)
        --disabled_;
}

bool MacroRecorder::Enabled() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return disabled_ == 0;
}

void MacroRecorder::SetRecording(bool on)
{
    std::lock_guard<std::mutex> hold(lock_);
    recording_ = on;
}

bool MacroRecorder::Recording() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return recording_;
}

void MacroRecorder::Record(std::string line)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (recording_ && disabled_ == 0)
        lines_.push_back(std::move(line));
}

std::vector<std::string> MacroRecorder::Lines() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
}

void MacroRecorder::Clear()
{
    std::lock_guard<std::mutex> hold(lock_);
    lines_.clear();
}

MacroRecorder* GetMacroRecorder()
{
    static MacroRecorder recorder;
    return &recorder;
}
