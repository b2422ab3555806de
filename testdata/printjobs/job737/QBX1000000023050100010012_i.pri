PrinterName=epson lx
EscFile=generic.esc
RequestId=7
conv_cr=0
FilterTypeA=1
SrcCodePage=437
HeaderNo=1
EsProfile=0
