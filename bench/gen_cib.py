#!/usr/bin/env python3
"""Writes the placement anchor's input: a cluster description for the reference scheduler with
NODES nodes online, GROUPS groups of MEMBERS dummy primitives each (a group orders and collocates
its members), nothing running. Mode "pairs": groups 2k and 2k+1 anti-collocated, score -INFINITY
(mandatory, as this system's AntiCollocated is), the shape of deck_placement_bench; mode "chain"
(default): each group anti-collocated with the previous one, score -100 (advisory).
Usage: gen_cib.py NODES GROUPS MEMBERS [pairs|chain] > cib.xml"""
import sys
nodes, groups, members = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
mode = sys.argv[4] if len(sys.argv) > 4 else "chain"
out = []
out.append('<cib crm_feature_set="3.16.2" validate-with="pacemaker-3.9" epoch="1" num_updates="0" admin_epoch="0" have-quorum="1" dc-uuid="1">')
out.append('<configuration><crm_config><cluster_property_set id="cib-bootstrap-options">'
           '<nvpair id="o1" name="stonith-enabled" value="false"/>'
           '<nvpair id="o2" name="no-quorum-policy" value="ignore"/></cluster_property_set></crm_config>')
out.append('<nodes>' + ''.join(f'<node id="{i}" uname="node{i}"/>' for i in range(1, nodes+1)) + '</nodes><resources>')
for g in range(groups):
    out.append(f'<group id="g{g}">' + ''.join(
        f'<primitive id="r{g}_{m}" class="ocf" provider="pacemaker" type="Dummy"/>' for m in range(members)) + '</group>')
out.append('</resources><constraints>')
if mode == "pairs":
    for g in range(1, groups, 2):
        out.append(f'<rsc_colocation id="c{g}" rsc="g{g}" with-rsc="g{g-1}" score="-INFINITY"/>')
else:
    for g in range(1, groups):
        out.append(f'<rsc_colocation id="c{g}" rsc="g{g}" with-rsc="g{g-1}" score="-100"/>')
out.append('</constraints></configuration><status>')
for i in range(1, nodes+1):
    out.append(f'<node_state id="{i}" uname="node{i}" in_ccm="true" crmd="online" join="member" expected="member"/>')
out.append('</status></cib>')
print('\n'.join(out))
