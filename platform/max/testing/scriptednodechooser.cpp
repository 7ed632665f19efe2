/*
 * Answers select-by-name requests from a queue. The constructor installs the chooser and keeps the
 * previous user for the destructor to put back, so nested choosers must be destroyed in reverse
 * order. Requests are recorded before the queue is looked at, so cancelled ones show up too.
 */
#include "platform/max/testing/scriptednodechooser.h"

#include "platform/max/core/inode.h"

ScriptedNodeChooser::ScriptedNodeChooser() : previous_(SetHitByNameUser(this)) {}

ScriptedNodeChooser::~ScriptedNodeChooser() { SetHitByNameUser(previous_); }

void ScriptedNodeChooser::QueueChoice(std::vector<std::string> names) { choices_.push_back(std::move(names)); }

bool ScriptedNodeChooser::ChooseNodes(const HitByNameRequest& request, std::vector<INode*>& chosen)
{
    Shown record{request.title, request.buttonText, request.singleSelect, {}};
    for (INode* node : request.offered)
        record.offered.emplace_back(node->GetName());
    shown.push_back(std::move(record));
    if (choices_.empty())
        return false;
    const std::vector<std::string> names = std::move(choices_.front());
    choices_.pop_front();
    // Picks follow the order of the queued names. A name shared by several nodes picks them all,
    // even for a single-select request.
    for (const std::string& name : names)
        for (INode* node : request.offered)
            if (name == node->GetName())
                chosen.push_back(node);
    return true;
}
