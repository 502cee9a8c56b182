// Stand-in: replaced when the Return action lands.
#include "appfiles/StopSpecification.h"

TActionNode* TStopSpecification::NextNode(TActionNode*, TQueryThread*, bool&, CText&, CText&)
{
    return &TActionNode::EndSentinel;
}
