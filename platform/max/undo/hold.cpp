/*
 * Records gather in open_ while a hold is open, and marks_ keeps the length of open_ at each
 * Begin, so an inner hold can be rolled back alone. The outermost Accept moves open_ into a step
 * on undo_. Undo and Redo then pass whole steps between the two stacks, and refuse while a hold is
 * open.
 */
#include "platform/max/undo/hold.h"

RestoreObj::~RestoreObj() = default;

Hold::Hold() = default;
Hold::~Hold() = default;

Hold& TheHold()
{
    static Hold hold;
    return hold;
}

void Hold::Begin()
{
    marks_.push_back(open_.size());
    ++depth_;
}

void Hold::Accept(const MCHAR* name)
{
    if (depth_ == 0)
        return;
    marks_.pop_back();
    if (--depth_ > 0)
        return;
    // A hold that recorded nothing makes no step and leaves the redo steps in place.
    if (open_.empty())
        return;
    for (auto& record : open_)
        record->EndHold();
    undo_.push_back({name ? name : "", std::move(open_)});
    open_.clear();
    // A new step makes the steps undone before it unreachable.
    redo_.clear();
}

void Hold::Cancel()
{
    if (depth_ == 0)
        return;
    // If two records were present at the inner Begin, the mark is 2: a third record, at index 2,
    // is restored and dropped, while 0 and 1 stay for the outer hold.
    const size_t mark = marks_.back();
    marks_.pop_back();
    --depth_;
    Unwind(open_, mark, FALSE);
    open_.resize(mark);
}

void Hold::Restore()
{
    if (depth_ == 0)
        return;
    Unwind(open_, marks_.back(), FALSE);
}

void Hold::End()
{
    if (depth_ == 0)
        return;
    marks_.pop_back();
    if (--depth_ == 0)
        open_.clear();
}

void Hold::Put(RestoreObj* record)
{
    std::unique_ptr<RestoreObj> owned(record);
    if (!owned || !Holding() || suspended_ > 0)
        return;
    open_.push_back(std::move(owned));
}

void Hold::Unwind(std::vector<std::unique_ptr<RestoreObj>>& records, size_t from, int isUndo)
{
    // While this flag is set Holding() is false, so a record put from inside a Restore call is
    // dropped.
    restoring_ = true;
    for (size_t i = records.size(); i > from; --i)
        records[i - 1]->Restore(isUndo);
    restoring_ = false;
}

bool Hold::Undo()
{
    if (undo_.empty() || depth_ > 0)
        return false;
    Step step = std::move(undo_.back());
    undo_.pop_back();
    Unwind(step.records, 0, TRUE);
    redo_.push_back(std::move(step));
    return true;
}

bool Hold::Redo()
{
    if (redo_.empty() || depth_ > 0)
        return false;
    Step step = std::move(redo_.back());
    redo_.pop_back();
    redoing_ = true;
    // Forward order, the reverse of Unwind, so that changes building on earlier ones find them in
    // place.
    for (auto& record : step.records)
        record->Redo();
    redoing_ = false;
    undo_.push_back(std::move(step));
    return true;
}

std::string Hold::UndoName() const { return undo_.empty() ? std::string() : undo_.back().name; }
std::string Hold::RedoName() const { return redo_.empty() ? std::string() : redo_.back().name; }

void Hold::ClearStack()
{
    undo_.clear();
    redo_.clear();
}
