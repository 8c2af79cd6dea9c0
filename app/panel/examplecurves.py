#!/usr/bin/env python3
"""Writes the three example curve tables of examplecurves.cpp.

Each curve is 320 pixel rows of the graph area as drawn at high resolution
(62 is the 0 dB row, smaller values lie higher).  The shapes are built from
cosine-eased segments between a few control points, with a narrow nudge at
each extreme so that it falls on exactly one column.

Run:  python3 app/panel/examplecurves.py tables.inc, then paste tables.inc into
      the anonymous namespace of examplecurves.cpp.
"""
import math
N=320
def cosint(points, n=N):
    v=[None]*n
    for (x0,y0),(x1,y1) in zip(points, points[1:]):
        for x in range(x0, x1+1):
            t=(x-x0)/(x1-x0)
            v[x]=y0+(y1-y0)*(1-math.cos(math.pi*t))/2
    return v
def spike(v,c,a,w=1.0):
    for i in range(len(v)):
        if v[i] is not None: v[i]+=a*math.exp(-0.5*((i-c)/w)**2)
def curve1():
    v=cosint([(9,50),(37,35.2),(125,59),(225,79.6),(296,56),(319,60)])
    spike(v,37,-1.2,0.6); spike(v,225,1.45,0.6)
    v[:10]=[54,53,53,53,52,52,51,51,50,50]
    return v
def curve2():
    v=cosint([(9,117),(128,34.1),(196,66),(256,44),(319,103)])
    spike(v,128,-1.5,0.6)
    v[:10]=[121]*6+[120,119,118,117]
    return v
def curve3():
    v=cosint([(11,61),(150,57),(164,-73),(178,57),(300,62),(319,62)])
    # the narrow peak: a sharp bell in place of the eased segments
    for i in range(150,179):
        v[i]=57-130*math.exp(-0.5*((i-164)/3.2)**2)
    v[:11]=[62]*11
    return v
out=[]
for f in (curve1, curve2, curve3):
    v=[int(math.floor(x+0.5)) for x in f()]
    print(f.__name__, v[:12], 'min', min(v), v.index(min(v)), 'max', max(v), v.index(max(v)), 'last', v[-1], len(v))
    out.append(v)
import sys
if len(sys.argv)>1:
    with open(sys.argv[1],'w') as fo:
        for k,v in enumerate(out,1):
            fo.write("const int32_t kExampleCurve%d[kExampleCurvePoints] = {\n" % k)
            for r in range(0,N,16):
                fo.write("    " + ", ".join("%d"%x for x in v[r:r+16]) + ",\n")
            fo.write("};\n\n")
